#include "nvmctrl.hpp"

#include <cstdio>

#include "reg_helpers.hpp"

namespace zsim {

Nvmctrl::Nvmctrl(SimContext& ctx) : Peripheral(ctx, "NVMCTRL", kBase, 0x30) {
    // CTRLA: 2 AUTOWS, 5:4 WMODE, 7 SUSPEN, 11:8 RWS, 14 AHBNS0, 15 AHBNS1, 6 PRM ...
    addRegister(regdef(CTRLA, 2, "CTRLA", 0x0004, Access::ReadWrite, 0xCFF4));
    // CTRLB: 15:8 key 0xA5, 7:0 command; executes and reads back 0.
    addRegister(regdef(CTRLB, 2, "CTRLB", 0, Access::Strobe, ~0u, {},
                       [this](uint32_t v, uint32_t, uint32_t, uint32_t) {
                           char buf[80];
                           std::snprintf(buf, sizeof buf,
                                         "flash command 0x%04X (CTRLB) is not modelled", v);
                           report(ProblemKind::Unmodelled, buf);
                       }));
    // PARAM: 2048 pages of 512 bytes (PSZ 6), 1 MiB.
    addRegister(regdef(PARAM, 4, "PARAM", 0x00060800, Access::ReadOnly));
    auto pair = setClearPair(*this, INTENCLR, INTENSET, 2, "INTENCLR", "INTENSET", 0x07FF);
    addRegister(pair.clear);
    addRegister(pair.set);
    addRegister(regdef(INTFLAG, 2, "INTFLAG", 0, Access::W1C, 0x07FF));
    addRegister(regdef(STATUS, 2, "STATUS", 0x0001, Access::ReadOnly));  // bit 0 READY
    addRegister(regdef(ADDR, 4, "ADDR", 0, Access::ReadWrite, 0x00FFFFFF));
    addRegister(regdef(RUNLOCK, 4, "RUNLOCK", 0xFFFFFFFF, Access::ReadOnly));
    addRegister(regdef(PBLDATA0, 4, "PBLDATA0", 0xFFFFFFFF, Access::ReadOnly));
    addRegister(regdef(PBLDATA1, 4, "PBLDATA1", 0xFFFFFFFF, Access::ReadOnly));
    addRegister(regdef(ECCERR, 4, "ECCERR", 0, Access::ReadOnly));
    addRegister(regdef(DBGCTRL, 1, "DBGCTRL", 0, Access::ReadWrite, 0x01));
    addRegister(regdef(SEECFG, 1, "SEECFG", 0, Access::ReadWrite, 0x03));
    addRegister(regdef(SEESTAT, 4, "SEESTAT", 0, Access::ReadOnly));
}

}  // namespace zsim
