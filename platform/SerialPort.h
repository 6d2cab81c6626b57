// A serial port for the position output: POSIX terminal device, 9600 baud,
// 8 data bits, no parity, 1 stop bit, DTR and RTS off, no flow control, raw
// output. Nothing is read from it.
//
// The pointer step opens, writes and closes it once per frame, so every
// operation is bounded in time: a device that stops taking bytes for
// StallTimeoutMs is given up (the write fails, what is still queued is
// discarded at close) rather than stalling the frame run.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

namespace poloha {

// The device path of port number n ("COM1" = 1 .. "COM4" = 4).
using TSerialDeviceResolver = std::function<std::string(int port)>;

// "/dev/ttyS0" for port 1 .. "/dev/ttyS3" for port 4; empty outside 1..4.
std::string DefaultSerialDevicePath(int port);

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
    // first.
    bool Open();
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
};

}  // namespace poloha
