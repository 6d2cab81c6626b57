// A serial port for the position output: POSIX terminal device, 9600 baud,
// 8 data bits, no parity, 1 stop bit, DTR and RTS off, no flow control, raw
// output. Nothing is read from it.
//
// The pointer step opens, writes and closes it once per frame, so every
// operation is bounded in time: a device that stops taking bytes for
// StallTimeoutMs is given up (the write fails, what is still queued is
// discarded at close) rather than stalling the frame run.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace poloha {

// The device path of port number n ("COM1" = 1 .. "COM4" = 4).
using TSerialDeviceResolver = std::function<std::string(int port)>;

// "/dev/ttyS0" for port 1 .. "/dev/ttyS3" for port 4; empty outside 1..4.
std::string DefaultSerialDevicePath(int port);

// Whether a device is the system console or one of its terminals: the
// kernel's console (/dev/console), the process's terminal (/dev/tty), the
// virtual terminals (/dev/tty0..63) and the devices the kernel writes its
// console to (/sys/class/tty/console/active, a serial line such as ttyS0
// among them). Bytes sent there land on the console, not on a receiver.
bool IsSystemConsole(dev_t device);

// Hooks for the tests; empty in the program.
namespace serial_test {
// Devices treated as the system console besides the real ones.
extern std::vector<dev_t> ExtraConsoles;
}  // namespace serial_test

class TSerialPort {
public:
    static constexpr int StallTimeoutMs = 100;

    explicit TSerialPort(TSerialDeviceResolver resolver = DefaultSerialDevicePath);
    ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    // Where the device paths come from (the user's settings); any thread.
    // An empty function restores the default.
    void SetResolver(TSerialDeviceResolver resolver);

    // The port number the next Open uses.
    void SetPort(int n) { port_ = n; }
    int Port() const { return port_; }

    // Opens the device of the port number and sets the line up. Never
    // throws: on any failure the port stays closed. An open port is closed
    // first. The system console is never opened (see RefusedConsole).
    bool Open();
    // True when the last Open found the port's device to be the system
    // console and left it alone; Device() names it.
    bool RefusedConsole() const { return refusedConsole_; }
    // The device path the last Open used (empty before the first).
    const std::string& Device() const { return device_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Hands every byte to the device; false when the port is not open, the
    // device reports an error or takes no byte for StallTimeoutMs.
    bool Write(const void* data, std::size_t size);
    // Waits until what was written has left (giving up after StallTimeoutMs
    // without progress, then discarding the rest) and closes the device.
    // False when output had to be discarded. Does nothing when not open.
    bool Close();

    // The open descriptor, -1 when closed.
    int Handle() const { return fd_; }

private:
    std::mutex resolverMutex_;
    TSerialDeviceResolver resolver_;
    int port_ = 1;
    int fd_ = -1;
    bool refusedConsole_ = false;
    std::string device_;
};

}  // namespace poloha
