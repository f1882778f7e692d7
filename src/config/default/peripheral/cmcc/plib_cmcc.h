// Cache controller library. The controller's configuration may change only while it is off:
// each operation switches it off and waits until it reports off, then changes one thing.
#ifndef PLIB_CMCC_H
#define PLIB_CMCC_H

extern "C" {

// Switches the cache off and waits (without limit) until it reports off.
void CMCC_Disable(void);
// Each switches the cache off, turns one kind of caching on or off, and switches it on again;
// the other kind stays as it was.
void CMCC_EnableICache(void);
void CMCC_DisableICache(void);
void CMCC_EnableDCache(void);
void CMCC_DisableDCache(void);
// Switches the cache off and invalidates every line; the cache stays off.
void CMCC_InvalidateAll(void);

}  // extern "C"

#endif  // PLIB_CMCC_H
