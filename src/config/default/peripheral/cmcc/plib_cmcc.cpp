// Cache controller library.
#include "peripheral/cmcc/plib_cmcc.h"

#include "device.h"

namespace {

cmcc_registers_t& Cmcc() {
    return *CMCC_REGS;
}

// Off, one configuration bit set or cleared, on again.
void Reconfigure(uint32_t disableBit, bool set) {
    CMCC_Disable();
    // The mask is a disable bit, so setting it turns that kind of caching off; read-modify-write
    // preserves the other kind's bit.
    if (set) {
        Cmcc().CMCC_CFG = Cmcc().CMCC_CFG | disableBit;
    } else {
        Cmcc().CMCC_CFG = Cmcc().CMCC_CFG & ~disableBit;
    }
    // Runs even if the cache was off on entry, so CMCC_DisableICache also starts a stopped
    // controller.
    Cmcc().CMCC_CTRL = CMCC_CTRL_CEN_Msk;
}

}  // namespace

extern "C" {

void CMCC_Disable(void) {
    Cmcc().CMCC_CTRL = Cmcc().CMCC_CTRL & ~CMCC_CTRL_CEN_Msk;
    while ((Cmcc().CMCC_SR & CMCC_SR_CSTS_Msk) != 0U) {
    }
}

void CMCC_EnableICache(void) {
    Reconfigure(CMCC_CFG_ICDIS_Msk, false);
}

void CMCC_DisableICache(void) {
    Reconfigure(CMCC_CFG_ICDIS_Msk, true);
}

void CMCC_EnableDCache(void) {
    Reconfigure(CMCC_CFG_DCDIS_Msk, false);
}

void CMCC_DisableDCache(void) {
    Reconfigure(CMCC_CFG_DCDIS_Msk, true);
}

void CMCC_InvalidateAll(void) {
    CMCC_Disable();
    // Nothing here sets CEN again; a later ICache or DCache call does, through Reconfigure.
    Cmcc().CMCC_MAINT0 = CMCC_MAINT0_INVALL_Msk;
}

}  // extern "C"
