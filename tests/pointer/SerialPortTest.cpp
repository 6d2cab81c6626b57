// The serial position output through a real pseudo-terminal: the test holds
// the master side and reads what the program writes to the slave, the device
// the program opens as "COM3".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/UAutoRegistry.h"
#include "app/Core.h"
#include "engine/StepBodies.h"
#include "platform/Registry.h"
#include "support/Pty.h"
#include "support/TestEngine.h"

namespace poloha {
namespace {

using test::TPty;

// Counts this process's open descriptors by listing /proc/self/fd. The listing holds a descriptor
// of its own while it runs, so the figure is one too high each time: compare two counts, don't
// read one as absolute.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Fixture with an engine whose "COM3" is the slave of a pseudo-terminal and whose other ports lead
// to a path that does not exist. Tests drive the pair step through PairStep, then look at the
// bytes on the master side, the status label and the ports asked for.
class SerialOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ok()) << "no pseudo-terminal: " << std::strerror(errno);
        // The lambda reads `device` when a port is looked up, not now, so a test may point COM3
        // elsewhere after SetUp. Each lookup is logged in `asked`, which shows whether the port
        // was touched at all.
        engine.Mouse.CommPort1.SetResolver([this](int port) {
            asked.push_back(port);
            return port == 3 ? device : std::string("/dev/null-poloha-absent");
        });
        test::UseMethod(engine, {test::MakeStep(engine.StepDefs, 15, {1}, {})});
        // A mapping that sends every eye point to (640, -12).
        auto& c = engine.Aproximace.Coef;
        c[0][0] = 640;
        c[1][0] = -12;
        // The index counts from 0 and the ports from 1: index 2 is port 3, index 0 is port 1.
        engine.Ui.ComIndex = 2;  // "COM3"
    }

    // Runs the pair step's body directly, without a frame run, so the current method and step must
    // be set first for the pin lookup. The step writes the mapped point back into its input pin,
    // and that is what is returned. Found is not touched here.
    TPoint PairStep(TPoint eye) {
        engine.CurrentMethod = 0;
        engine.CurrentStep = 0;
        auto& in = InputPin<TPointType>(engine.Detekce, 0);
        in.X = eye.X;
        in.Y = eye.Y;
        PouzitZjistenyBod2(engine.Detekce);
        return TPoint{in.X, in.Y};
    }

    // The order of these members matters: `device` is initialised from `pty`, and `engine`, whose
    // resolver uses `device` and `asked`, comes last so that it is destroyed first.
    TPty pty;
    std::string device = pty.SlavePath();
    std::vector<int> asked;
    TCore engine;
};

TEST_F(SerialOutput, SendsTheMappedPointAsDecimalTextWithoutLineEnd) {
    engine.Ui.SendPosition = true;
    EXPECT_EQ(PairStep({200, 100}), (TPoint{640, -12}));
    EXPECT_EQ(pty.Read(), "640,-12");  // exactly seven bytes
    EXPECT_EQ(engine.Ui.SerialStatus.Get(), "COM3: OK");
    EXPECT_EQ(asked, std::vector<int>{3});
    EXPECT_FALSE(engine.Mouse.CommPort1.IsOpen());  // closed again after every frame

    PairStep({1, 2});
    PairStep({3, 4});
    // Two frames run together without a separator, since nothing is sent between points.
    EXPECT_EQ(pty.Read(), "640,-12640,-12");
}

TEST_F(SerialOutput, AbsentDeviceIsReportedInTheStatusOnly) {
    engine.Ui.SendPosition = true;
    device = "/dev/null-poloha-absent";
    EXPECT_NO_THROW(PairStep({200, 100}));
    EXPECT_EQ(engine.Ui.SerialStatus.Get(), "COM3: ERR");

    // The resolver gives port 1 the absent path whatever `device` holds, and the label must follow
    // the newly chosen port.
    engine.Ui.ComIndex = 0;
    EXPECT_NO_THROW(PairStep({200, 100}));
    EXPECT_EQ(engine.Ui.SerialStatus.Get(), "COM1: ERR");
}

TEST_F(SerialOutput, UncheckedSendsNothing) {
    engine.Ui.SendPosition = false;
    PairStep({200, 100});
    EXPECT_EQ(engine.Ui.SerialStatus.Get(), "COM3: OFF");
    EXPECT_EQ(pty.Read(50), "");
    // With sending off the device path is not even looked up.
    EXPECT_TRUE(asked.empty());
}

TEST_F(SerialOutput, FrameWithoutAPupilLeavesTheLineAlone) {
    engine.Ui.SendPosition = true;
    PairStep({200, 100});
    EXPECT_EQ(pty.Read(), "640,-12");
    engine.CurrentMethod = 0;
    engine.CurrentStep = 0;
    InputPin<TPointType>(engine.Detekce, 0).Found = false;
    PouzitZjistenyBod2(engine.Detekce);
    EXPECT_EQ(pty.Read(50), "");  // not a byte, not even the last point again
    EXPECT_EQ(engine.Ui.SerialStatus.Get(), "COM3: OK");
    // Still the single lookup of the first frame: without a pupil the port is not opened, and the
    // status keeps that frame's result.
    EXPECT_EQ(asked, std::vector<int>{3});
}

TEST_F(SerialOutput, DeviceThatTakesNoBytesIsGivenUp) {
    // Nobody reads the master: fill the pseudo-terminal until it refuses.
    const int fill = ::open(device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fill, 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(fill, &raw), 0);
    ::cfmakeraw(&raw);  // the same write path as the port's own writes
    ASSERT_EQ(::tcsetattr(fill, TCSANOW, &raw), 0);
    const std::vector<char> block(4096, 'x');
    std::size_t written = 0;
    // The kernel moves queued bytes on to the master's buffer in the
    // background: full means a byte is refused even after a pause.
    for (;;) {
        ssize_t n;
        while ((n = ::write(fill, block.data(), block.size())) > 0) written += static_cast<std::size_t>(n);
        // Any other error would mean a broken descriptor, not a full one, and ends the test.
        ASSERT_EQ(errno, EAGAIN);
        while ((n = ::write(fill, block.data(), 1)) > 0) written += 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // One more byte after the pause decides. If it is taken, the kernel had made room and the
        // filling starts over; only a refusal here counts as full.
        if (::write(fill, block.data(), 1) < 0 && errno == EAGAIN) break;
    }
    engine.Ui.SendPosition = true;
    EXPECT_NO_THROW(PairStep({200, 100}));
    EXPECT_EQ(engine.Ui.SerialStatus.Get(), "COM3: ERR");
    // A failed write must still close the port, as a successful one does.
    EXPECT_FALSE(engine.Mouse.CommPort1.IsOpen());
    ::close(fill);
    EXPECT_GT(written, 0u);
}

TEST_F(SerialOutput, LineIs9600Baud8N1RawWithoutFlowControl) {
    // Start from a line set up quite differently.
    const int probe = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(probe, &t), 0);
    // Each setting is the opposite of what is expected below (seven bits, odd parity, two stop
    // bits, flow control), so the checks cannot pass on values the terminal happened to have.
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
    t.c_iflag |= IXON | IXOFF | ICRNL;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ISIG;
    cfsetispeed(&t, B1200);
    cfsetospeed(&t, B1200);
    ASSERT_EQ(::tcsetattr(probe, TCSANOW, &t), 0);

    TSerialPort& port = engine.Mouse.CommPort1;
    port.SetPort(3);
    ASSERT_TRUE(port.Open());
    // Terminal settings belong to the device, not to a descriptor, so `probe` sees what the port's
    // Open has set.
    ASSERT_EQ(::tcgetattr(probe, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);

    const int fd = port.Handle();
    // Close-on-exec keeps a started child process from inheriting the port.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(::isatty(fd), 1);

    // Raw output: a line end would go out unchanged (no CR added).
    ASSERT_TRUE(port.Write("1,2\n", 4));
    EXPECT_TRUE(port.Close());
    // Had OPOST and ONLCR stayed on, this would read "1,2\r\n".
    EXPECT_EQ(pty.Read(), "1,2\n");
    ::close(probe);
}

TEST(SerialPort, OpenNeverThrowsAndCloseIsIdempotent) {
    struct Case {
        const char* name;
        TSerialDeviceResolver resolver;
    };
    const Case cases[] = {
        {"absent device", [](int) { return std::string("/dev/null-poloha-absent"); }},
        {"not a terminal", [](int) { return std::string("/dev/null"); }},
        {"no path", [](int) { return std::string(); }},
        {"resolver fails", [](int) -> std::string { throw std::runtime_error("settings unreadable"); }},
    };
    // Taken before the first case, to catch a failed Open that leaves its descriptor behind.
    // "/dev/null" is the telling case: it can be opened, and is refused only for not being a
    // terminal.
    const std::size_t before = OpenDescriptors();
    for (const Case& c : cases) {
        TSerialPort port(c.resolver);
        port.SetPort(2);
        EXPECT_FALSE(port.Open()) << c.name;
        EXPECT_FALSE(port.IsOpen()) << c.name;
        EXPECT_FALSE(port.Write("1,2", 3)) << c.name;
        EXPECT_TRUE(port.Close()) << c.name;
        // The second Close finds nothing to close and still reports success.
        EXPECT_TRUE(port.Close()) << c.name;
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// The engine's own port, without a test resolver: "COM3" is whatever device
// the user's settings name for it (a USB adapter, here the pseudo-terminal).
TEST(SerialPort, PortNamesComeFromTheSettingsStore) {
    TPty pty;
    ASSERT_TRUE(pty.Ok());
    {
        // The setting is written and the key closed before the engine exists, so the engine can
        // only learn the device from the store.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(std::string(kPortsKey), true));
        reg.WriteString("COM3", pty.SlavePath());
        reg.CloseKey();
    }
    TCore engine;
    test::UseMethod(engine, {test::MakeStep(engine.StepDefs, 15, {1}, {})});
    // Constant terms only, so every eye point maps to (5, 7) and the frame below needs no picture.
    engine.Aproximace.Coef[0][0] = 5;
    engine.Aproximace.Coef[1][0] = 7;
    engine.Ui.ComIndex = 2;
    engine.Ui.SendPosition = true;
    // A null, empty buffer will do: the method's one step works on a point and no locator runs.
    engine.SampleGrabber1Buffer(0, nullptr, 0);
    EXPECT_EQ(pty.Read(), "5,7");
    EXPECT_EQ(engine.Ui.SerialStatus.Get(), "COM3: OK");
    EXPECT_EQ(SerialDevicePath(1), "/dev/ttyS0");  // the others keep their defaults
}

TEST(SerialPort, DefaultDevicesAreTheFirstFourSerialPorts) {
    EXPECT_EQ(DefaultSerialDevicePath(1), "/dev/ttyS0");
    EXPECT_EQ(DefaultSerialDevicePath(4), "/dev/ttyS3");
    // Numbers outside 1 to 4 give an empty path, which Open turns into a plain failure.
    EXPECT_EQ(DefaultSerialDevicePath(0), "");
    EXPECT_EQ(DefaultSerialDevicePath(5), "");
}

TEST_F(SerialOutput, TenThousandFramesLeakNoDescriptor) {
    engine.Ui.SendPosition = true;
    // The fixture's pseudo-terminal is already open and so is in both counts.
    const std::size_t before = OpenDescriptors();
    std::size_t received = 0;
    ::fcntl(pty.Master(), F_SETFL, ::fcntl(pty.Master(), F_GETFL) | O_NONBLOCK);
    // The master is non-blocking here, so the inner loop ends once nothing is waiting. Emptying it
    // after each frame keeps the line from filling up, which would turn the status to ERR.
    for (int i = 0; i < 10000; ++i) {
        PairStep({i, i});
        ASSERT_EQ(engine.Ui.SerialStatus.Get(), "COM3: OK") << i;
        char buf[256];
        for (;;) {
            const ssize_t n = ::read(pty.Master(), buf, sizeof buf);
            if (n <= 0) break;
            received += static_cast<std::size_t>(n);
        }
    }
    // Picks up bytes the kernel passed on only after the last look.
    received += pty.Read().size();
    EXPECT_EQ(OpenDescriptors(), before);
    // Each frame sends "640,-12", seven bytes, so 70000 in all: no frame was lost or cut short.
    EXPECT_EQ(received, 10000u * 7);
}

}  // namespace
}  // namespace poloha
