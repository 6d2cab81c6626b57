/*
 * Keeps bound variables in step with registry values in a hive file, and looks up serial device
 * paths in such a hive. Binding sets a default and records the variable's address; loading then
 * overwrites it from the store, and saving writes it back, so binding has to come before either.
 * The port lookup shares one mutex-guarded cache between threads and reads the hive again when the
 * file's stamp changes. Damage met by that lookup is only noted in a second shared record, from
 * which ReportAndRepairHive later takes it.
 */
#include "app/UAutoRegistry.h"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace poloha {

TAutoRegistry::TAutoRegistry(std::string keyPath, std::filesystem::path hive)
    : KeyPath(std::move(keyPath)), HivePath(std::move(hive)) {}

// An exception leaving a destructor would end the program, so the handlers are nested: OnSaveError
// may throw too, and Save may throw something that is no std::exception. The bound variables are
// read here and must still exist.
TAutoRegistry::~TAutoRegistry() {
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

// The default goes in first, so the variable is usable even when no load follows or its value
// cannot be read. Only the address is kept, so the variable must not move afterwards, as an
// element of a growing vector would.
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

// Kind is the only record of what Variable points at, so each cast must match the Bind method that
// set it. A new kind needs a case here and in ReadBinding; without one it would be passed over
// silently.
void TAutoRegistry::WriteBinding(TRegistry& reg, const TBinding& b) {
    switch (b.Kind) {
        case kInteger: reg.WriteInteger(b.Name, *static_cast<std::int32_t*>(b.Variable)); break;
        case kString: reg.WriteString(b.Name, *static_cast<std::string*>(b.Variable)); break;
        case kBoolean: reg.WriteBool(b.Name, *static_cast<bool*>(b.Variable)); break;
        case kReal: {
            // The raw bytes in the machine's own order keep every bit of the number, where a text
            // form could round it.
            char bytes[sizeof(double)];
            std::memcpy(bytes, b.Variable, sizeof bytes);
            reg.WriteBinaryData(b.Name, std::string_view(bytes, sizeof bytes));
            break;
        }
    }
}

// The variable is assigned after the read has returned, so a read that throws leaves it as it was;
// LoadEach relies on this to keep the defaults.
void TAutoRegistry::ReadBinding(TRegistry& reg, const TBinding& b) {
    switch (b.Kind) {
        case kInteger: *static_cast<std::int32_t*>(b.Variable) = reg.ReadInteger(b.Name); break;
        case kString: *static_cast<std::string*>(b.Variable) = reg.ReadString(b.Name); break;
        case kBoolean: *static_cast<bool*>(b.Variable) = reg.ReadBool(b.Name); break;
        case kReal: {
            const std::string bytes = reg.ReadBinaryData(b.Name);
            // Checked before the copy, because a shorter value would make memcpy read past the end
            // of the string.
            if (bytes.size() != sizeof(double)) throw InvalidDataType(b.Name);
            std::memcpy(b.Variable, bytes.data(), sizeof(double));
            break;
        }
    }
}

// With failures null the first bad value ends the load; otherwise it is collected and the loop
// goes on. Errors in opening or creating the key lie outside the inner try and leave the function
// in both modes.
void TAutoRegistry::LoadImpl(std::vector<ERegistryError>* failures) {
    // Cleared before Open, which stands outside the try: if it throws, no damage of an earlier
    // call is left to be reported.
    damage_.reset();
    TRegistry reg = Open();
    // Every write below reaches the file when the accessor closes: at the end,
    // or, when an error leaves this function, in the accessor's destructor.
    try {
        if (!reg.KeyExists(KeyPath)) {
            // First start: the key with every value at its default.
            reg.OpenKey(KeyPath, true);
            // The loop below then finds these values and reads them back into the same variables.
            for (const TBinding& b : Bindings) WriteBinding(reg, b);
        }
        reg.OpenKey(KeyPath, true);
        for (const TBinding& b : Bindings) {
            try {
                if (reg.ValueExists(b.Name))
                    ReadBinding(reg, b);
                else
                    WriteBinding(reg, b);
            } catch (const ERegistryError& e) {
                // Passes through the outer catch, which still records the damage.
                if (!failures) throw;
                failures->push_back(e);
            }
        }
        reg.CloseKey();
    } catch (...) {
        // Copied out before reg is destroyed, so that the caller can tell of the damage beside the
        // error.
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
        // A store that cannot be opened is reported as a failed write of the first binding, with
        // the reason kept in Cause. Without bindings the key path takes the place of the value
        // name.
        reg.OpenKey(KeyPath, true);
    } catch (const ERegistryError& e) {
        // The hive cannot be read, so nothing can be written into it.
        throw FailedToSetData(Bindings.empty() ? KeyPath : Bindings.front().Name, e.Cause);
    }
    for (const TBinding& b : Bindings) WriteBinding(reg, b);
    // The explicit close puts the file's writing here, where an error can still reach the caller.
    reg.CloseKey();
    damage_ = reg.Damage();
}

void BindMainSettings(TAutoRegistry& store, TMainSettings& s) {
    // A default-constructed object supplies the defaults, so the initialisers in the struct are
    // their single source; whatever s held before is overwritten.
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
    // One call per store: a second would append the same bindings again.
    BindMainSettings(store, settings);
    std::vector<ERegistryError> failures;
    // What LoadEach throws concerns the store as a whole. The assignment has then not taken place,
    // so the list holds that one error.
    try {
        failures = store.LoadEach();
    } catch (const ERegistryError& e) {
        failures.push_back(e);
    }
    std::string text;
    if (store.Damage()) text = store.Damage()->Message();
    if (!failures.empty()) {
        if (!text.empty()) text += "\n\n";
        text += "Nastavení programu se nepodařilo načíst celé:";
        for (const ERegistryError& e : failures) text += "\n" + WithCause(e);
        text += "\nTyto hodnoty mají výchozí nastavení; při ukončení programu se uloží.";
    }
    return text;
}

// ---- Serial ports ----

namespace {

// What identifies one version of the hive file.
struct TFileStamp {
    // False when stat fails. The other fields are then zero, so two stamps of an absent file are
    // equal and a missing hive is not read again at every call.
    bool Exists = false;
    // Device and inode reveal a file replaced by another of the same size and time.
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = 0;
    std::int64_t MTimeNs = 0;
    bool operator==(const TFileStamp&) const = default;
};

TFileStamp StampOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    // The time in nanoseconds: 2 s and 5 ns give 2000000005.
    return TFileStamp{true, st.st_dev, st.st_ino, st.st_size,
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::string DefaultDevice(int index) { return "/dev/ttyS" + std::to_string(index); }

using TPorts = std::array<std::string, 4>;

// The ports as the hive names them. Without a last good mapping (first read),
// a damaged hive gives the values of the lines that read; *damaged tells.
TPorts ReadPorts(const std::filesystem::path& hive, bool& damaged) {
    TPorts paths;
    // All four defaults go in first, so every way out of the reading below leaves a usable path.
    for (int i = 0; i < 4; ++i) paths[static_cast<std::size_t>(i)] = DefaultDevice(i);
    damaged = false;
    try {
        // LeaveAlone keeps repairs out of this call; the damage is only passed up to CachedPort.
        TRegistry reg(hive, TRegistry::TOnDamage::LeaveAlone);
        const bool hasKey = reg.OpenKey(kPortsKey, false);
        damaged = reg.Damage().has_value();
        bool missing = false;
        for (int i = 0; i < 4; ++i) {
            // Names count from 1, the array from 0: i = 2 is COM3 with the default /dev/ttyS2.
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
        // Nothing is written into a damaged hive: a value lost with a bad line could look missing,
        // and the default would take its place.
        if (missing && !damaged) {
            reg.OpenKey(kPortsKey, true);
            for (int i = 0; i < 4; ++i) {
                const std::string name = "COM" + std::to_string(i + 1);
                // Asked again because one flag covers all four: with only COM2 missing, COM1 must
                // stay as it is.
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
    // Guards all the fields below. They describe one hive at a time, so calls alternating between
    // two hives read the file each time.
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
    // Atomic so that HiveRepairPending can poll it without the mutex, which guards Hive and
    // Notify.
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
    // While one damage waits no further one is recorded, so one wait gives one notification.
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
        // Stored for a damaged hive too, so the bad file is parsed once and not at every frame. A
        // repair that rewrites the file changes the stamp and so brings on the next read.
        c.Stamp = stamp;
        c.Valid = true;
    }
    return c.Paths[static_cast<std::size_t>(port - 1)];
}

std::string LookUpPort(int port, const std::filesystem::path* hive) {
    // CachedPort uses port - 1 as an index without a test of its own.
    if (port < 1 || port > 4) throw ERangeError();
    TPortCache& c = PortCache();
    bool wake = false;
    std::string path;
    {
        std::lock_guard lock(c.Mutex);
        if (!hive && c.DefaultHive.empty()) c.DefaultHive = DefaultHivePath();
        path = CachedPort(c, port, hive ? *hive : c.DefaultHive, wake);
    }
    // Both mutexes are free when notify runs, so it may call back into these functions without
    // locking one twice. It is copied under the lock because another thread may be replacing it.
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

std::string SerialDevicePath(int port, const std::filesystem::path& hive) { return LookUpPort(port, &hive); }

std::string SerialDevicePath(int port) { return LookUpPort(port, nullptr); }

bool HiveRepairPending() { return PendingRepair().Pending.load(); }

// A damage already waiting is not announced to the new function; HiveRepairPending still shows it.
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
        // Cleared before the repair, so that damage met while it runs can wait anew. The repair
        // itself runs without the lock, so Postpone on the frame thread is not held up by file
        // work.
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
