// The program's settings in the registry of the current user. The owner binds
// its variables once, each with a value name and a default; Load fills them
// from the store and writes the missing ones, Save (and destruction) writes
// them all back. The variables stay ordinary fields of the owner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"

namespace poloha {

// The program's key under HKEY_CURRENT_USER.
inline constexpr std::string_view kSettingsKey = "\\Software\\Brennhald\\Detekce polohy Velmira";
// Device paths of the serial ports "COM1".."COM4" (see SerialDevicePath).
inline constexpr std::string_view kPortsKey = "\\Software\\Brennhald\\Detekce polohy Velmira\\Porty";

class TAutoRegistry {
public:
    // Kind of a binding: the variable's type and how it is stored.
    enum : std::int32_t {
        kInteger = 1,  // std::int32_t, REG_DWORD
        kString = 2,   // std::string (UTF-8), REG_SZ (REG_EXPAND_SZ read as stored)
        kBoolean = 3,  // bool, REG_DWORD 1 or 0 (any non-zero reads as true)
        kReal = 4,     // double, REG_BINARY of exactly 8 bytes (the IEEE double)
    };
    struct TBinding {
        std::string Name;  // the registry value name
        std::int32_t Kind;
        void* Variable;  // belongs to the owner and must outlive the store
    };

    // Only stores the key path (absolute with a leading "\"); an empty hive
    // path means DefaultHivePath() at the time of each load or save.
    explicit TAutoRegistry(std::string keyPath, std::filesystem::path hive = {});
    // Save; an error is handed to OnSaveError (or printed to stderr when it
    // is unset), never thrown.
    ~TAutoRegistry();
    TAutoRegistry(const TAutoRegistry&) = delete;
    TAutoRegistry& operator=(const TAutoRegistry&) = delete;

    // Each sets the variable to the default, then appends the binding.
    void BindInteger(std::string name, std::int32_t& variable, std::int32_t def);
    void BindString(std::string name, std::string& variable, std::string def);
    void BindBoolean(std::string name, bool& variable, bool def);
    void BindReal(std::string name, double& variable, double def);

    // Fills the bound variables from the key, in binding order, writing every
    // missing value with the variable's current value (a missing key is
    // created with all of them). The first value that fails stops the load
    // with ERegistryError ("Invalid data type for 'X'" for a value of the
    // wrong type or a real whose data is not 8 bytes; "Failed to get data for
    // 'X'" / "Failed to set data for 'X'" when the store cannot be read or
    // written); the variables before it keep what was read, the later ones
    // their current values. The values written before the failure are kept.
    void Load();
    // As Load, but a value that fails keeps its variable's current value and
    // the load goes on with the next binding. Returns the failures in binding
    // order (empty when all went well). A store that cannot be read at all
    // still throws.
    std::vector<ERegistryError> LoadEach();
    // Writes every bound variable (kind 3 as 1 or 0) as one change of the
    // hive. Throws "Failed to set data for 'X'" (X: the first binding).
    void Save();

    // Set when the last Load or Save found the hive damaged and set it aside.
    const std::optional<THiveDamage>& Damage() const { return damage_; }
    // Where the destructor reports a failed save (it must not throw).
    std::function<void(const std::string& message)> OnSaveError;

    std::vector<TBinding> Bindings;
    std::string KeyPath;
    std::filesystem::path HivePath;

private:
    void LoadImpl(std::vector<ERegistryError>* failures);
    void WriteBinding(TRegistry& reg, const TBinding& b);
    void ReadBinding(TRegistry& reg, const TBinding& b);
    TRegistry Open() const;

    std::optional<THiveDamage> damage_;
};

// The settings of the main window, in binding order, with their defaults:
// the classic eight, then those of the row under the lists.
struct TMainSettings {
    bool SourceType = true;                     // true: camera ("Kamera"), false: file ("Soubor")
    std::string SourceFilename = "MP2001.avi";  // path of the video file
    bool ProcessFiltrs = true;                  // "Provádět filtry"
    bool ShowPreview = false;                   // "Zobrazit náhled"
    std::int32_t ChoosenMethod = 0;             // index of the last selected method
    bool PreviewOnTop = false;                  // "Náhled navrchu"
    bool ShowPropertiesWindow = true;           // "Zobrazit vlastnosti"
    bool ShowHistogram = false;                 // "Zobrazit histogram"
    bool LoopVideo = false;                     // "Opakovat": a file plays again from its start
};

// Binds the fields under their value names ("SourceType", "SourceFilename",
// "ProcessFiltrs", "ShowPreview", "ChoosenMethod", "PreviewOnTop",
// "ShowPropertiesWindow", "ShowHistogram", "LoopVideo"), each with its default. The store
// keeps the fields' addresses: declare the settings before the store in the
// owner, so that the store (which saves on destruction) goes first.
void BindMainSettings(TAutoRegistry& store, TMainSettings& settings);

// The main window's start-up: binds the settings and loads them. When
// a value cannot be read, its field keeps the default, every other value is
// still read, and the program goes on; the text returned is then what the
// user must be shown (in one message box). It also tells of a damaged hive
// that was set aside. Empty when all went well.
std::string LoadMainSettings(TAutoRegistry& store, TMainSettings& settings);

// The device path of serial port "COM<port>" (port 1..4): the string value
// "COM1".."COM4" of the key kPortsKey. When a value is missing, all missing
// ones are written with the defaults /dev/ttyS0../dev/ttyS3, so that the user
// can see and change them (a USB adapter: "/dev/ttyUSB0").
// Cheap enough for every frame: the answer is cached, and the hive is read
// again only when its file has changed (one stat per call). It never throws
// for trouble with the store: a value that cannot be read (wrong type, a hive
// that cannot be read or written) gives the default device. A port outside
// 1..4 throws ERangeError. The one-argument form uses DefaultHivePath() as it
// was at its first call.
//
// It runs in the frame run, mostly on the streaming thread, where a damaged
// hive is never copied, repaired or told: the ports keep the last mapping
// read from a whole hive (the first time, the lines that read, defaults for
// the rest), and the damage waits for the user-interface thread (below).
std::string SerialDevicePath(int port);
std::string SerialDevicePath(int port, const std::filesystem::path& hive);

// ---- A damaged hive met by the frame run, for the user-interface thread ----
// The desktop program either polls HiveRepairPending() (an atomic load; fine
// for a timer) or installs a wake-up with SetHiveRepairPendingNotify, and then
// calls ReportAndRepairHive() on its own thread and shows the text.

// True from the moment SerialDevicePath meets a damaged hive until
// ReportAndRepairHive takes it.
bool HiveRepairPending();
// Called once when a damage starts waiting, on the thread that met it (the
// streaming thread), outside every lock; it must return at once (post an
// event). Null (the default): nothing is called.
void SetHiveRepairPendingNotify(std::function<void()> notify);
// User-interface thread: takes the waiting damage, copies the damaged hive
// aside and writes it back from the lines that read, under the lock (as a
// save does); the serial ports read the repaired hive at their next frame.
// Returns the text for the user: THiveDamage::Message(), or why the repair
// failed. Empty when nothing waited or the hive was whole again by then.
std::string ReportAndRepairHive();

}  // namespace poloha
