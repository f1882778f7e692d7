#include "cmcc.hpp"

#include "reg_helpers.hpp"

namespace zsim {

Cmcc::Cmcc(SimContext& ctx) : Peripheral(ctx, "CMCC", kBase, 0x38) {
    addRegister(regdef(TYPE, 4, "TYPE", 0, Access::ReadOnly));
    // CFG: 1 ICDIS, 2 DCDIS, 6:4 CSIZESW.
    addRegister(regdef(CFG, 4, "CFG", 0, Access::ReadWrite, 0x76));
    // CTRL: bit 0 CEN.
    addRegister(regdef(CTRL, 4, "CTRL", 0, Access::ReadWrite, 0x01));
    // SR: bit 0 CSTS, the cache is on.
    addRegister(
        regdef(SR, 4, "SR", 0, Access::ReadOnly, ~0u, [this](uint32_t) { return reg(CTRL) & 1u; }));
    addRegister(regdef(LCKWAY, 4, "LCKWAY", 0, Access::ReadWrite, 0x0F));
    // Maintenance: invalidate all (MAINT0 bit 0) or one line (MAINT1); nothing to do.
    addRegister(regdef(MAINT0, 4, "MAINT0", 0, Access::Strobe, 0x01, {}, afterWrite([] {})));
    addRegister(regdef(MAINT1, 4, "MAINT1", 0, Access::Strobe, ~0u, {}, afterWrite([] {})));
    addRegister(regdef(MCFG, 4, "MCFG", 0, Access::ReadWrite, 0x03));
    addRegister(regdef(MEN, 4, "MEN", 0, Access::ReadWrite, 0x01));
    addRegister(regdef(MCTRL, 4, "MCTRL", 0, Access::Strobe, 0x01, {}, afterWrite([] {})));
    addRegister(regdef(MSR, 4, "MSR", 0, Access::ReadOnly));
}

}  // namespace zsim
