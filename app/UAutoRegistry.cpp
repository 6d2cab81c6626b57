#include "app/UAutoRegistry.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/CodePage.h"
#include "engine/Files.h"

namespace poloha {

namespace {

// The length of a UTF-8 text as the toolkit counts it (UTF-16 units).
std::size_t Utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) units += NextUtf8(text, i) > 0xFFFF ? 2 : 1;
    return units;
}

}  // namespace

TAutoRegistry::TAutoRegistry(std::string keyPath, std::filesystem::path hive)
    : KeyPath(std::move(keyPath)), HivePath(std::move(hive)) {}

TAutoRegistry::~TAutoRegistry() {
    if (!SaveOnDestroy) return;
    try {
        Save();
    } catch (const std::exception& e) {
        try {
            if (OnSaveError)
                OnSaveError(e.what());
            else
                std::fprintf(stderr, "Poloha: %s\n", e.what());
        } catch (...) {
        }
    } catch (...) {
    }
}

void TAutoRegistry::BindInteger(std::string name, std::int32_t& variable, std::int32_t def) {
    variable = def;
    Bindings.push_back(TBinding{std::move(name), kInteger, &variable});
}

void TAutoRegistry::BindString(std::string name, std::string& variable, std::string def) {
    variable = std::move(def);
    Bindings.push_back(TBinding{std::move(name), kString, &variable});
}

void TAutoRegistry::BindBoolean(std::string name, bool& variable, bool def) {
    variable = def;
    Bindings.push_back(TBinding{std::move(name), kBoolean, &variable});
}

void TAutoRegistry::BindReal(std::string name, double& variable, double def) {
    variable = def;
    Bindings.push_back(TBinding{std::move(name), kReal, &variable});
}

TRegistry TAutoRegistry::Open() const { return HivePath.empty() ? TRegistry() : TRegistry(HivePath); }

void TAutoRegistry::WriteBinding(TRegistry& reg, const TBinding& b) {
    switch (b.Kind) {
        case kInteger: reg.WriteInteger(b.Name, *static_cast<std::int32_t*>(b.Variable)); break;
        case kString: reg.WriteString(b.Name, *static_cast<std::string*>(b.Variable)); break;
        case kBoolean: reg.WriteBool(b.Name, *static_cast<bool*>(b.Variable)); break;
        case kReal: {
            char bytes[sizeof(double)];
            std::memcpy(bytes, b.Variable, sizeof bytes);
            reg.WriteBinaryData(b.Name, std::string_view(bytes, sizeof bytes));
            break;
        }
    }
}

void TAutoRegistry::ReadBinding(TRegistry& reg, const TBinding& b) {
    switch (b.Kind) {
        case kInteger: *static_cast<std::int32_t*>(b.Variable) = reg.ReadInteger(b.Name); break;
        case kString: {
            std::string text = reg.ReadString(b.Name);
            if (Utf16Length(text) > kMaxStringLength)
                throw FailedToGetData(b.Name, "text má " + std::to_string(Utf16Length(text)) + " znaků, program jich vezme nejvýše " +
                                                  std::to_string(kMaxStringLength));
            *static_cast<std::string*>(b.Variable) = std::move(text);
            break;
        }
        case kBoolean: *static_cast<bool*>(b.Variable) = reg.ReadBool(b.Name); break;
        case kReal: {
            const std::string bytes = reg.ReadBinaryData(b.Name);
            if (bytes.size() != sizeof(double)) throw InvalidDataType(b.Name);
            std::memcpy(b.Variable, bytes.data(), sizeof(double));
            break;
        }
    }
}

void TAutoRegistry::LoadImpl(std::vector<ERegistryError>* failures) {
    damage_.reset();
    for (TBinding& b : Bindings) b.KeepStored = false;
    TRegistry reg = Open();
    // Every write below reaches the file when the accessor closes: at the end,
    // or, when an error leaves this function, in the accessor's destructor.
    try {
        if (!reg.KeyExists(KeyPath)) {
            // First start: the key with every value at its default.
            reg.OpenKey(KeyPath, true);
            for (const TBinding& b : Bindings) WriteBinding(reg, b);
        }
        reg.OpenKey(KeyPath, true);
        for (TBinding& b : Bindings) {
            try {
                if (reg.ValueExists(b.Name))
                    ReadBinding(reg, b);
                else
                    WriteBinding(reg, b);
            } catch (const ERegistryError& e) {
                const TRegDataType type = reg.GetDataType(b.Name);
                if (b.Kind == kString && (type == TRegDataType::String || type == TRegDataType::ExpandString)) {
                    b.KeepStored = true;
                    b.Refused = *static_cast<std::string*>(b.Variable);
                }
                if (!failures) throw;
                failures->push_back(e);
            }
        }
        reg.CloseKey();
    } catch (...) {
        damage_ = reg.Damage();
        throw;
    }
    damage_ = reg.Damage();
}

void TAutoRegistry::Load() { LoadImpl(nullptr); }

std::vector<ERegistryError> TAutoRegistry::LoadEach() {
    std::vector<ERegistryError> failures;
    LoadImpl(&failures);
    return failures;
}

void TAutoRegistry::Save() {
    damage_.reset();
    TRegistry reg = Open();
    try {
        reg.OpenKey(KeyPath, true);
    } catch (const ERegistryError& e) {
        // The hive cannot be read, so nothing can be written into it.
        throw FailedToSetData(Bindings.empty() ? KeyPath : Bindings.front().Name, e.Cause);
    }
    for (const TBinding& b : Bindings) {
        if (b.KeepStored && *static_cast<const std::string*>(b.Variable) == b.Refused) continue;
        WriteBinding(reg, b);
    }
    reg.CloseKey();
    for (TBinding& b : Bindings) b.KeepStored = b.KeepStored && *static_cast<std::string*>(b.Variable) == b.Refused;
    damage_ = reg.Damage();
}

void TAutoRegistry::SaveTo(const std::filesystem::path& path) const {
    TRegistry::TKey key{std::string(KeyPath.starts_with("\\") ? KeyPath.substr(1) : KeyPath), {}};
    for (const TBinding& b : Bindings) {
        TRegistry::TValue v;
        v.Name = b.Name;
        switch (b.Kind) {
            case kInteger:
                v.Type = TRegDataType::Integer;
                v.DWord = static_cast<std::uint32_t>(*static_cast<const std::int32_t*>(b.Variable));
                break;
            case kString:
                v.Type = TRegDataType::String;
                v.Bytes = *static_cast<const std::string*>(b.Variable);
                break;
            case kBoolean:
                v.Type = TRegDataType::Integer;
                v.DWord = *static_cast<const bool*>(b.Variable) ? 1 : 0;
                break;
            case kReal:
                v.Type = TRegDataType::Binary;
                v.Bytes.assign(static_cast<const char*>(b.Variable), sizeof(double));
                break;
        }
        key.Values.push_back(std::move(v));
    }
    WriteFileAtomically(path, HiveText({key}));
}

void BindMainSettings(TAutoRegistry& store, TMainSettings& s) {
    const TMainSettings defaults;
    store.BindBoolean("SourceType", s.SourceType, defaults.SourceType);
    store.BindString("SourceFilename", s.SourceFilename, defaults.SourceFilename);
    store.BindBoolean("ProcessFiltrs", s.ProcessFiltrs, defaults.ProcessFiltrs);
    store.BindBoolean("ShowPreview", s.ShowPreview, defaults.ShowPreview);
    store.BindInteger("ChoosenMethod", s.ChoosenMethod, defaults.ChoosenMethod);
    store.BindBoolean("PreviewOnTop", s.PreviewOnTop, defaults.PreviewOnTop);
    store.BindBoolean("ShowPropertiesWindow", s.ShowPropertiesWindow, defaults.ShowPropertiesWindow);
    store.BindBoolean("ShowHistogram", s.ShowHistogram, defaults.ShowHistogram);
    store.BindBoolean("LoopVideo", s.LoopVideo, defaults.LoopVideo);
}

namespace {

std::string WithCause(const ERegistryError& e) {
    return e.Cause.empty() ? std::string(e.what()) : std::string(e.what()) + " (" + e.Cause + ")";
}

}  // namespace

std::string LoadMainSettings(TAutoRegistry& store, TMainSettings& settings) {
    BindMainSettings(store, settings);
    std::vector<ERegistryError> failures;
    try {
        failures = store.LoadEach();
    } catch (const ERegistryError& e) {
        failures.push_back(e);
    }
    std::string text;
    if (store.Damage()) text = store.Damage()->Message();
    if (!failures.empty()) {
        if (!text.empty()) text += "\n\n";
        text += "Nastavení programu se nepodařilo načíst celé ze souboru " + store.Hive().string() + ":";
        for (const ERegistryError& e : failures) text += "\n" + WithCause(e);
        text += "\nTyto hodnoty mají výchozí nastavení.";
        const bool kept = std::any_of(store.Bindings.begin(), store.Bindings.end(),
                                      [](const TAutoRegistry::TBinding& b) { return b.KeepStored; });
        if (kept)
            text += " Uložené texty, které program nemůže použít, zůstávají v souboru beze změny, dokud je v "
                    "programu nezměníte.";
        if (failures.size() > static_cast<std::size_t>(std::count_if(
                                  store.Bindings.begin(), store.Bindings.end(),
                                  [](const TAutoRegistry::TBinding& b) { return b.KeepStored; })))
            text += kept ? " Ostatní se uloží při ukončení programu." : " Při ukončení programu se uloží.";
    }
    return text;
}

// ---- Serial ports ----

namespace {

using TPorts = std::array<std::string, 4>;

// "ttyUSB10" after "ttyUSB9": by the name's letters, then by its number.
bool NaturalLess(const std::string& a, const std::string& b) {
    const std::size_t da = a.find_first_of("0123456789"), db = b.find_first_of("0123456789");
    const std::string_view la = std::string_view(a).substr(0, da), lb = std::string_view(b).substr(0, db);
    if (la != lb) return la < lb;
    const std::size_t ta = da == std::string::npos ? 0 : a.size() - da, tb = db == std::string::npos ? 0 : b.size() - db;
    return ta != tb ? ta < tb : a < b;
}

// The ports as the hive names them. Without a last good mapping (first read),
// a damaged hive gives the values of the lines that read; *damaged tells.
TPorts ReadPorts(const std::filesystem::path& hive, bool& damaged) {
    TPorts paths = DefaultSerialDevices(serial_test::DeviceRoot);
    damaged = false;
    try {
        TRegistry reg(hive, TRegistry::TOnDamage::LeaveAlone);
        const bool hasKey = reg.OpenKey(kPortsKey, false);
        damaged = reg.Damage().has_value();
        bool missing = false;
        for (int i = 0; i < 4; ++i) {
            const std::string name = "COM" + std::to_string(i + 1);
            try {
                if (!hasKey || !reg.ValueExists(name))
                    missing = true;
                else
                    paths[static_cast<std::size_t>(i)] = reg.ReadString(name);
            } catch (const ERegistryError&) {
                // A value of the wrong type: the default device, and the user's value stays.
            }
        }
        if (missing && !damaged) {
            reg.OpenKey(kPortsKey, true);
            for (int i = 0; i < 4; ++i) {
                const std::string name = "COM" + std::to_string(i + 1);
                if (!reg.ValueExists(name)) reg.WriteString(name, paths[static_cast<std::size_t>(i)]);
            }
            reg.CloseKey();
        }
    } catch (const ERegistryError&) {
        // The store cannot be read or written (or was damaged meanwhile): what was read.
    }
    return paths;
}

struct TPortCache {
    std::mutex Mutex;
    std::filesystem::path Hive;
    TFileStamp Stamp;
    bool Valid = false;
    TPorts Paths;
    std::filesystem::path DefaultHive;  // of the first one-argument call
};

TPortCache& PortCache() {
    static TPortCache cache;
    return cache;
}

// A damage met by the frame run, waiting for the user-interface thread.
struct TPendingRepair {
    std::mutex Mutex;
    std::atomic<bool> Pending{false};
    std::filesystem::path Hive;
    std::function<void()> Notify;
};

TPendingRepair& PendingRepair() {
    static TPendingRepair pending;
    return pending;
}

// Returns true when the damage of this hive starts waiting now.
bool Postpone(const std::filesystem::path& hive) {
    TPendingRepair& p = PendingRepair();
    std::lock_guard lock(p.Mutex);
    if (p.Pending.load()) return false;
    p.Hive = hive;
    p.Pending = true;
    return true;
}

// With c.Mutex held. Sets wake when a damage started waiting.
std::string CachedPort(TPortCache& c, int port, const std::filesystem::path& hive, bool& wake) {
    // Stamped before reading: a change made meanwhile (our own defaults
    // included) is read at the next call.
    const TFileStamp stamp = StampOf(hive);
    if (!c.Valid || c.Hive != hive || !(c.Stamp == stamp)) {
        bool damaged = false;
        TPorts paths = ReadPorts(hive, damaged);
        // The last good mapping stays while the hive is damaged.
        if (!damaged || !c.Valid || c.Hive != hive) c.Paths = std::move(paths);
        if (damaged) wake = Postpone(hive);
        c.Hive = hive;
        c.Stamp = stamp;
        c.Valid = true;
    }
    return c.Paths[static_cast<std::size_t>(port - 1)];
}

std::string LookUpPort(int port, const std::filesystem::path* hive) {
    if (port < 1 || port > 4) throw ERangeError();
    TPortCache& c = PortCache();
    bool wake = false;
    std::string path;
    {
        std::lock_guard lock(c.Mutex);
        if (!hive && c.DefaultHive.empty()) c.DefaultHive = DefaultHivePath();
        path = CachedPort(c, port, hive ? *hive : c.DefaultHive, wake);
    }
    if (wake) {
        TPendingRepair& p = PendingRepair();
        std::function<void()> notify;
        {
            std::lock_guard lock(p.Mutex);
            notify = p.Notify;
        }
        if (notify) notify();
    }
    return path;
}

}  // namespace

namespace serial_test {
std::filesystem::path DeviceRoot = "/dev";
}  // namespace serial_test

std::array<std::string, 4> DefaultSerialDevices(const std::filesystem::path& dev) {
    std::vector<std::string> adapters;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dev / "serial/by-id", ec), end; !ec && it != end; it.increment(ec))
        adapters.push_back(it->path().string());
    std::sort(adapters.begin(), adapters.end());
    if (adapters.empty()) {
        std::vector<std::string> names;
        for (std::filesystem::directory_iterator it(dev, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.starts_with("ttyUSB") || name.starts_with("ttyACM")) names.push_back(name);
        }
        std::sort(names.begin(), names.end(), NaturalLess);
        for (const std::string& name : names) adapters.push_back((dev / name).string());
    }
    std::array<std::string, 4> ports;
    for (std::size_t i = 0; i < ports.size(); ++i)
        ports[i] = i < adapters.size() ? adapters[i] : (dev / ("ttyS" + std::to_string(i))).string();
    return ports;
}

std::string SerialConsoleRefusal(std::string_view portName, std::string_view device) {
    const std::string port(portName);
    return "Port " + port + " vede na zařízení " + std::string(device) +
           ", které je systémovou konzolí počítače; polohu na ni program neposílá. Zvolte jiný port, nebo portu " +
           port + " přiřaďte jiné zařízení (například převodník USB /dev/ttyUSB0) hodnotou \"" + port +
           "\" v klíči " + std::string(kPortsKey) + " v souboru " + DefaultHivePath().string() + ".";
}

std::string SerialDevicePath(int port, const std::filesystem::path& hive) { return LookUpPort(port, &hive); }

std::string SerialDevicePath(int port) { return LookUpPort(port, nullptr); }

bool HiveRepairPending() { return PendingRepair().Pending.load(); }

void SetHiveRepairPendingNotify(std::function<void()> notify) {
    TPendingRepair& p = PendingRepair();
    std::lock_guard lock(p.Mutex);
    p.Notify = std::move(notify);
}

std::string ReportAndRepairHive() {
    TPendingRepair& p = PendingRepair();
    std::filesystem::path hive;
    {
        std::lock_guard lock(p.Mutex);
        if (!p.Pending.load()) return {};
        hive = p.Hive;
        p.Pending = false;
    }
    try {
        const std::optional<THiveDamage> damage = RepairHive(hive);
        return damage ? damage->Message() : std::string();
    } catch (const EPolohaError& e) {
        return "Soubor s nastavením " + hive.string() + " je poškozen a nepodařilo se ho opravit: " + e.what() +
               ". Porty COM1 až COM4 používají zařízení naposledy přečtená z nepoškozeného souboru.";
    }
}

}  // namespace poloha
