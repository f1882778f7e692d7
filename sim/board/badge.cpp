/*
 * Builds a simulated badge from a firmware image and gives callers one object to run, stimulate
 * and inspect it. Everything that a power-on creates sits in one Parts object, which reset()
 * replaces whole, and most methods forward to it. Calls without a time act at once, while those
 * with one put an event into the machine's scheduler that takes effect when a run reaches it.
 * Snapshots save the state of one Parts and can be put back only into that same one.
 */
#include "badge.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "board/usb_pcap.hpp"

namespace zsim {

namespace {
// Every power-on of every badge gets a number of its own: a snapshot belongs to one of them.
std::atomic<uint64_t> powerOns{0};
}  // namespace

// Member order matters: hw is built from the machine's context, and usbHost from the machine's
// scheduler and the wire in hw, so each must follow what it refers to; destruction runs the other
// way. Callbacks keep references and pointers into this object, so it must stay at one address for
// its whole life.
struct Badge::Parts {
    Parts(const ElfImage& image, const MachineConfig& config, const BadgeHardwareOptions& board)
        : powerOn(++powerOns),
          machine(image, config),
          hw(machine.context(), board),
          usbHost(machine.scheduler(), hw.usbWire) {
        for (Peripheral* block : hw.blocks()) machine.attach(*block);
        connectFlashController();
        usbHost.unplug();
    }
    // The flash controller programs flash through the core's write path and takes the CPU's
    // stores into flash as page-buffer writes.
    void connectFlashController() {
        // The callbacks below hold references to the machine and to the flash controller, which
        // live in the same Parts and so end together.
        Machine& m = machine;
        hw.nvmctrl.connectFlash(
            FlashWritePath{[&m](uint32_t addr, const void* data, size_t n) {
                               return m.programFlash(addr, data, n);
                           },
                           [&m](uint32_t addr, size_t n) { return m.eraseFlash(addr, n); },
                           [&m](uint32_t addr, void* dst, size_t n) {
                               if (m.readMemory(addr, dst, n)) return true;
                               // What readMemory cannot deliver is fetched through read32, which
                               // works in whole words: 8 bytes at an address divisible by 4 become
                               // two reads, while 6 bytes fail.
                               if (addr % 4 || n % 4) return false;
                               for (size_t i = 0; i < n; i += 4) {
                                   const uint32_t w = m.read32(addr + uint32_t(i));
                                   std::memcpy(static_cast<uint8_t*>(dst) + i, &w, 4);
                               }
                               return true;
                           },
                           [&m] { m.requestSystemReset(); }});
        Nvmctrl& nvm = hw.nvmctrl;
        m.onFlashStore([&nvm](uint32_t addr, unsigned size, uint32_t value) {
            return nvm.cpuStore(addr, size, value);
        });
    }
    const uint64_t powerOn;
    Machine machine;
    BadgeHardware hw;
    UsbHost usbHost;
    std::unique_ptr<UsbPcapWriter> usbCapture;
    std::vector<Screenshot> screenshots;
};

namespace {
MachineConfig machineConfig(const BadgeOptions& o) {
    MachineConfig c;
    c.calibrationWord = o.calibrationWord;
    c.wallClockLimitSeconds = o.wallClockLimitSeconds;
    c.idleSkip = o.idleSkip;
    return c;
}
}  // namespace

Badge::Badge(const std::string& elfPath, BadgeOptions options)
    : image_(ElfImage::load(elfPath)), options_(options) {
    // The image is loaded once in the initializer list, so a bad file throws before anything is
    // powered on, and later resets reuse the loaded copy.
    reset();
}

Badge::~Badge() = default;

void Badge::reset() {
    // The old Parts is destroyed before the new one is built, so the two never exist side by side.
    // References handed out earlier, such as lcd() or bus1(), dangle from here on.
    parts_.reset();
    parts_ = std::make_unique<Parts>(image_, machineConfig(options_), options_);
    // The CPU is reset last, when the blocks are attached and the flash callbacks are in place.
    parts_->machine.reset();
}

// The keeper puts values back without being told where, so it is tied to the objects it was filled
// from; powerOn records which Parts those belong to.
struct BadgeSnapshot::Saved {
    uint64_t powerOn = 0;
    SimTime time = 0;
    StateKeeper state;
};

BadgeSnapshot::BadgeSnapshot(std::unique_ptr<Saved> saved) : saved_(std::move(saved)) {}
BadgeSnapshot::BadgeSnapshot(BadgeSnapshot&&) noexcept = default;
BadgeSnapshot& BadgeSnapshot::operator=(BadgeSnapshot&&) noexcept = default;
BadgeSnapshot::~BadgeSnapshot() = default;
SimTime BadgeSnapshot::time() const {
    // A snapshot that was moved from holds nothing and reports time 0.
    return saved_ ? saved_->time : 0;
}

BadgeSnapshot Badge::snapshot() {
    auto saved = std::make_unique<BadgeSnapshot::Saved>();
    saved->powerOn = parts_->powerOn;
    saved->time = now();
    StateKeeper& k = saved->state;
    parts_->machine.keepState(k);
    parts_->hw.keepState(k);
    parts_->usbHost.keepState(k);
    // The list has to go back together with the scheduler's events, because a pending screenshot
    // event finds its entry by index.
    k.keep(parts_->screenshots);
    return BadgeSnapshot(std::move(saved));
}

void Badge::restore(const BadgeSnapshot& snapshot) {
    if (!snapshot.saved_)
        throw std::logic_error("Badge::restore: the snapshot was moved from");
    // Comparing numbers instead of addresses still tells two Parts apart when a new one happens to
    // get the memory of a destroyed one.
    if (snapshot.saved_->powerOn != parts_->powerOn)
        throw std::logic_error(
            "Badge::restore: the snapshot is of another badge or of this one before its last "
            "power-on");
    snapshot.saved_->state.restore();
}

Machine& Badge::machine() {
    return parts_->machine;
}
BadgeHardware& Badge::hardware() {
    return parts_->hw;
}

StopReason Badge::runFor(SimTime dt) {
    return parts_->machine.runFor(dt);
}
StopReason Badge::runUntil(SimTime t) {
    return parts_->machine.runUntil(t);
}

StopReason Badge::runUntilSymbol(const std::string& symbol, SimTime limit) {
    return parts_->machine.runUntilSymbol(symbol, limit);
}

StopReason Badge::runUntilConsole(const std::string& text, SimTime limit) {
    // An empty text counts as found at once; it would also make text.size() - 1 below wrap around.
    if (text.empty()) return StopReason::Condition;
    const auto& bytes = consoleBytes();
    // An occurrence counts when it ends in a byte sent after the call started, so the window
    // starts text.size() - 1 bytes before the present end.
    const size_t start = bytes.size();
    // With 100 bytes already sent and a text of 5 characters, from is 96: the four old bytes may
    // begin a match but cannot complete one. With only 2 bytes sent the window starts at 0.
    const size_t from = start >= text.size() - 1 ? start - (text.size() - 1) : 0;
    std::string window;    // console text from byte `from` on
    size_t searchPos = 0;  // no occurrence starts before this index of `window`
    auto found = [&] {
        // The run calls this again and again, so each call copies only the bytes that arrived
        // since the last one.
        for (size_t i = from + window.size(); i < bytes.size(); ++i)
            window.push_back(char(bytes[i].value));
        if (window.find(text, searchPos) != std::string::npos) return true;
        // Only the last text.size() - 1 characters can still begin a match: for a window of 10 and
        // a text of 4, the next search starts at index 7.
        if (window.size() >= text.size()) searchPos = window.size() - text.size() + 1;
        return false;
    };
    if (found()) return StopReason::Condition;
    return parts_->machine.runUntilCondition(found, limit);
}

std::optional<uint32_t> Badge::call(const std::string& symbol, const std::vector<uint32_t>& args,
                                    SimTime limit) {
    return parts_->machine.call(symbol, args, limit);
}

SimTime Badge::now() const {
    return parts_->machine.now();
}
StopReason Badge::lastStop() const {
    return parts_->machine.lastStop();
}

Pin Badge::pin(std::string_view name) {
    const auto p = Pin::parse(name);
    if (!p) throw std::invalid_argument("not a pin of the badge: \"" + std::string(name) + "\"");
    return *p;
}

Pin Badge::keyPin(Key key) {
    switch (key) {
        case Key::SW1:
            return board::kKeySw1;
        case Key::SW2:
            return board::kKeySw2;
        case Key::SW3:
            return board::kKeySw3;
    }
    // Reached only for a value outside the enumerators, which is treated as SW1.
    return board::kKeySw1;
}

void Badge::drive(Pin p, bool high) {
    parts_->hw.port.drive(p, high);
}
void Badge::release(Pin p) {
    parts_->hw.port.release(p);
}
PinLevel Badge::level(Pin p) const {
    return parts_->hw.port.level(p);
}

void Badge::drivePinAt(Pin p, std::optional<bool> level, SimTime at) {
    Port* port = &parts_->hw.port;
    // The event holds the port's address, which stays valid because the port and the scheduler
    // belong to the same Parts.
    parts_->machine.scheduler().at(at, [port, p, level] {
        if (level)
            port->drive(p, *level);
        else
            port->release(p);
    });
}

void Badge::press(Key key, SimTime duration, SimTime at, Bounce bounce) {
    // All arguments are checked before the first drive is scheduled, so a rejected press leaves no
    // events behind.
    if (at < now()) throw std::invalid_argument("Badge::press: the press time is in the past");
    if (duration == 0) throw std::invalid_argument("Badge::press: a press needs a duration");
    if (bounce.edges < 0 || bounce.edges % 2 != 0)
        throw std::invalid_argument(
            "Badge::press: bounce edges must be an even number (the contact comes back each "
            "time before it settles)");
    if (bounce.edges > 0 && bounce.width == 0)
        throw std::invalid_argument("Badge::press: bounce edges need a width");
    const SimTime settle = SimTime(bounce.edges) * bounce.width;
    // Dividing back detects a product that overflowed SimTime; the test for edges comes first to
    // avoid a division by zero. Four edges of 200 us settle after 800 us, so the press must last
    // longer than that.
    if (bounce.edges > 0 && (settle / SimTime(bounce.edges) != bounce.width || settle >= duration))
        throw std::invalid_argument("Badge::press: the bounce does not settle before the release");

    const Pin p = keyPin(key);
    // At each transition: the final level, after `edges` changes that start with it.
    auto transition = [&](SimTime t, bool closed) {
        for (int i = 0; i < bounce.edges; ++i) {
            // With 4 edges a press goes closed, open, closed, open and then settles closed; a
            // release runs open, closed, open, closed and settles open. The even count makes the
            // settling drive a real change of level.
            const bool closedNow = (i % 2 == 0) == closed;
            // A closed contact drives the pin low, while an open one releases it instead of
            // driving it high, leaving the level to the pull-up.
            drivePinAt(p, closedNow ? std::optional<bool>(false) : std::nullopt,
                       t + SimTime(i) * bounce.width);
        }
        drivePinAt(p, closed ? std::optional<bool>(false) : std::nullopt, t + settle);
    };
    transition(at, true);
    transition(at + duration, false);
}

void Badge::pressNow(Key key, SimTime duration, Bounce bounce) {
    press(key, duration, now(), bounce);
}

const std::vector<PinChange>& Badge::outputTrace() const {
    return parts_->hw.outputTrace();
}

const std::vector<SerialByte>& Badge::consoleBytes() const {
    return parts_->hw.sercom0.transmitted();
}

std::string Badge::consoleText(size_t first) const {
    const auto& bytes = consoleBytes();
    std::string s;
    // A first index at or past the end gives an empty string.
    for (size_t i = first; i < bytes.size(); ++i) s.push_back(char(bytes[i].value));
    return s;
}

std::vector<std::string> Badge::consoleFormats() const {
    std::vector<std::string> formats;
    for (const auto& b : consoleBytes()) {
        const std::string f = std::to_string(std::lround(b.baud)) + " " + b.frame;
        // Bytes in a row mostly share their settings, so the last entry is compared first and the
        // whole list is searched only on a change. Going from one setting to another and back
        // gives two entries.
        if (formats.empty() || formats.back() != f) {
            bool seen = false;
            for (const auto& g : formats) seen = seen || g == f;
            if (!seen) formats.push_back(f);
        }
    }
    return formats;
}

const std::vector<ToneEvent>& Badge::buzzerTimeline() const {
    return parts_->hw.tcc1.timeline();
}

LcdController& Badge::lcd() {
    return parts_->hw.lcd;
}
I2cBus& Badge::bus1() {
    return parts_->hw.bus1;
}
I2cBus& Badge::bus2() {
    return parts_->hw.bus2;
}
ClockChip& Badge::clockChip() {
    return parts_->hw.clock;
}
const ClockChip& Badge::clockChip() const {
    return parts_->hw.clock;
}

void Badge::plugUsb(bool plugged) {
    // Plugging raises the VBUS sense pin before the host connects, and unplugging takes the two
    // away in the opposite order, so the host is not on the wire without VBUS.
    if (plugged) {
        parts_->hw.port.drive(board::kVbusSense, true);
        parts_->usbHost.plug();
    } else {
        parts_->usbHost.unplug();
        parts_->hw.port.release(board::kVbusSense);
    }
}

void Badge::plugUsbAt(SimTime at, bool plugged) {
    if (at < now()) throw std::invalid_argument("Badge::plugUsbAt: the time is in the past");
    parts_->machine.scheduler().at(at, [this, plugged] { plugUsb(plugged); });
}

UsbController& Badge::usb() {
    return parts_->hw.usb;
}
UsbHost& Badge::usbHost() {
    return parts_->usbHost;
}

bool Badge::captureUsb(const std::string& pcapPath) {
    auto w = std::make_unique<UsbPcapWriter>(pcapPath);
    // A path that cannot be opened returns here, before the current writer is replaced, so a
    // running capture goes on.
    if (!w->good()) return false;
    // The callback looks up usbCapture at each transfer, so one registration serves every later
    // writer and a second call only swaps the file.
    if (!parts_->usbCapture) {
        Parts* parts = parts_.get();
        parts->usbHost.onTransfer([parts](const UsbTransferEvent& e) {
            if (parts->usbCapture) parts->usbCapture->record(e);
        });
    }
    parts_->usbCapture = std::move(w);
    return true;
}

namespace {
// Must run before the scale is cast to unsigned, where a negative value would turn into a huge
// one.
void checkScale(int scale) {
    if (scale < 1 || scale > Badge::kMaxScreenshotScale)
        throw std::invalid_argument("screenshot scale " + std::to_string(scale) +
                                    " is not between 1 and " +
                                    std::to_string(Badge::kMaxScreenshotScale));
}
}  // namespace

void Badge::screenshot(const std::string& pngPath, int scale) {
    checkScale(scale);
    std::string error;
    if (!parts_->hw.lcd.writePng(pngPath, unsigned(scale), &error))
        throw std::runtime_error("screenshot: " + error);
}

void Badge::screenshotAt(SimTime t, const std::string& pngPath, int scale) {
    checkScale(scale);
    if (t < now()) throw std::invalid_argument("Badge::screenshotAt: the time is in the past");
    Parts* parts = parts_.get();
    // The event keeps an index and not a pointer, since later push_back calls may move the
    // entries.
    const size_t index = parts->screenshots.size();
    parts->screenshots.push_back({t, pngPath, scale, false, {}});
    auto take = [parts, index] {
        Screenshot& s = parts->screenshots[index];
        // Set even when the write fails; s.error then tells the two outcomes apart.
        s.taken = true;
        parts->hw.lcd.writePng(s.path, unsigned(s.scale), &s.error);
    };
    // A picture due now is taken before the call returns, without waiting for a run.
    if (t == now())
        take();
    else
        parts->machine.scheduler().at(t, take);
}

const std::vector<Screenshot>& Badge::screenshots() const {
    return parts_->screenshots;
}

std::vector<std::string> Badge::problems() const {
    std::vector<std::string> all = parts_->machine.problems();
    // The fault goes last, after everything reported before it.
    if (const auto& f = parts_->machine.fault()) all.push_back(f->text());
    return all;
}

bool Badge::faulted() const {
    return parts_->machine.fault().has_value();
}

std::string Badge::describeProblems() const {
    const auto all = problems();
    if (all.empty()) return "no problems";
    std::string s;
    char head[96];
    std::snprintf(head, sizeof head, "%zu problem(s) by %.3f ms of simulated time:\n", all.size(),
                  toMs(now()));
    s += head;
    for (const auto& p : all) s += "  " + p + "\n";
    // Only the last 200 bytes are shown; the comparison keeps the unsigned subtraction from
    // wrapping when fewer were sent.
    const std::string tail =
        consoleText(consoleBytes().size() > 200 ? consoleBytes().size() - 200 : 0);
    if (!tail.empty()) s += "console (last bytes): \"" + tail + "\"\n";
    return s;
}

uint32_t Badge::read(uint32_t addr, unsigned size) {
    // Peripheral blocks are tried first, through peek with an offset from their base. Testing addr
    // >= base before subtracting keeps the unsigned offset from wrapping for addresses below a
    // block.
    for (Peripheral* block : parts_->hw.blocks())
        if (addr >= block->base() && addr - block->base() < block->size())
            return block->peek(addr - block->base(), size);
    if (size == 4) return parts_->machine.read32(addr);
    // Holds at most 4 bytes, so size must not exceed that; starting from 0 leaves the bytes a
    // shorter read does not fill at zero.
    uint32_t v = 0;
    if (!parts_->machine.readMemory(addr, &v, size))
        throw std::out_of_range("Badge::read: nothing readable at " + std::to_string(addr));
    return v;
}

TouchPanel& Badge::touchPanel() {
    return parts_->hw.touch;
}
TemperatureSensor& Badge::thermometer() {
    return parts_->hw.thermometer;
}
Accelerometer& Badge::accelerometer() {
    return parts_->hw.accelerometer;
}

}  // namespace zsim
