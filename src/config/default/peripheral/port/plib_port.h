// Port library: pin set-up.
#ifndef PLIB_PORT_H
#define PLIB_PORT_H

#include <cstdint>

extern "C" {

// A port group, named by the address of its register block. A mask or value has bit n for
// pin n of the group.
enum PORT_GROUP : uint32_t {
    PORT_GROUP_0 = 0x41008000U,  // port A
    PORT_GROUP_1 = 0x41008080U,  // port B
};

void PORT_Initialize(void);

// Pin levels of the group (only pins with their input buffer on read their level).
uint32_t PORT_GroupRead(PORT_GROUP group);
// The masked pins take the levels of value, the others keep theirs (a read-modify-write of
// PORT_OUT: not safe against an interrupt handler changing the same group).
void PORT_GroupWrite(PORT_GROUP group, uint32_t mask, uint32_t value);
// The output levels last written.
uint32_t PORT_GroupLatchRead(PORT_GROUP group);
void PORT_GroupSet(PORT_GROUP group, uint32_t mask);
void PORT_GroupClear(PORT_GROUP group, uint32_t mask);
void PORT_GroupToggle(PORT_GROUP group, uint32_t mask);
// The masked pins stop driving; their input buffers are not touched.
void PORT_GroupInputEnable(PORT_GROUP group, uint32_t mask);
// The masked pins drive their PORT_OUT levels.
void PORT_GroupOutputEnable(PORT_GROUP group, uint32_t mask);

}  // extern "C"

#endif  // PLIB_PORT_H
