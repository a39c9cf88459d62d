// The NDIS wrapper for WAN miniports: registered drivers, their adapter
// instances, configuration reads from the device key, and the miniport's
// context, which one thread holds at a time; work that finds it taken waits
// in the instance's callback queue and runs when the holder leaves, or first
// thing when the context is next switched to.
#include "kernel/ndis.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bytes/bytes.h"
#include "win32/registry.h"

namespace {

struct DriverRec {
  PVOID object = nullptr;
  bool registered = false;
  NDIS_WAN_MINIPORT_CHARACTERISTICS chars{};
  PDRIVER_UNLOAD unload = nullptr;
  // Instances from their initialisation's entry into the driver until
  // their halt has left it: no unload while there are any.
  ULONG instances = 0;
};

std::mutex& DriversLock() {
  static std::mutex m;
  return m;
}
std::list<std::unique_ptr<DriverRec>>& Drivers() {
  static std::list<std::unique_ptr<DriverRec>> d;
  return d;
}

DriverRec* FindDriver(PVOID object) {
  std::lock_guard g(DriversLock());
  for (auto& d : Drivers())
    if (d->object == object && d->registered) return d.get();
  return nullptr;
}

// Counts an instance of the registered driver in; its record stays until
// the instance is counted out. Null when the driver is not registered.
DriverRec* CountIn(PVOID object) {
  std::lock_guard g(DriversLock());
  for (auto& d : Drivers()) {
    if (d->object != object || !d->registered) continue;
    ++d->instances;
    return d.get();
  }
  return nullptr;
}

// Counts an instance out, its record looked up again: the driver may have
// ended its wrapper meanwhile.
void CountOut(DriverRec* rec) {
  std::lock_guard g(DriversLock());
  for (auto& d : Drivers())
    if (d.get() == rec && d->instances != 0) --d->instances;
}

// What the wrapper hands the miniport as its configuration context.
struct ConfigContext {
  HKEY key;
};

struct Config {
  HKEY key;
  std::list<std::u16string> texts;
  std::list<NDIS_CONFIGURATION_PARAMETER> values;
};

std::string Narrow(const NDIS_STRING* s) {
  std::string out;
  if (!s || !s->Buffer) return out;
  for (USHORT i = 0; i < s->Length / 2; ++i) out.push_back(static_cast<char>(s->Buffer[i]));
  return out;
}

bool ParseInteger(const std::string& text, int base, ULONG* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, base);
  if (end == text.c_str() || *end != '\0') return false;
  *out = static_cast<ULONG>(v);
  return true;
}

}  // namespace

namespace orb::ndis {

struct Miniport {
  DriverRec* driver = nullptr;
  NDIS_HANDLE context = nullptr;
  WanProtocol* upper = nullptr;
  ULONG attributes = 0;
  std::recursive_mutex inside;  // the miniport's context
  std::mutex queueLock;
  std::deque<std::pair<W_MINIPORT_CALLBACK, PVOID>> callbacks;
};

namespace {

std::atomic<void (*)()> g_leftHook{nullptr};

void Left() {
  if (auto hook = g_leftHook.load()) hook();
}

// Runs the queued callbacks in the order they came, the context held.
void RunQueued(Miniport* m) {
  for (;;) {
    std::pair<W_MINIPORT_CALLBACK, PVOID> work;
    {
      std::lock_guard g(m->queueLock);
      if (m->callbacks.empty()) return;
      work = m->callbacks.front();
      m->callbacks.pop_front();
    }
    work.first(m->context, work.second);
  }
}

// Runs queued callbacks while the context can be entered.
void Drain(Miniport* m) {
  for (;;) {
    if (!m->inside.try_lock()) return;
    RunQueued(m);
    m->inside.unlock();
    // A callback queued between the look and the unlock is run here.
    std::lock_guard g(m->queueLock);
    if (m->callbacks.empty()) return;
  }
}

template <class Fn>
auto Inside(Miniport* m, Fn fn) {
  decltype(fn()) result;
  {
    std::lock_guard g(m->inside);
    result = fn();
  }
  Left();
  Drain(m);
  return result;
}

}  // namespace

bool IsRegistered(PVOID DriverObject) { return FindDriver(DriverObject) != nullptr; }

bool Characteristics(PVOID DriverObject, NDIS_WAN_MINIPORT_CHARACTERISTICS* Out) {
  DriverRec* d = FindDriver(DriverObject);
  if (!d) return false;
  *Out = d->chars;
  return true;
}

Miniport* Initialize(PVOID DriverObject, HKEY DeviceKey, WanProtocol* Upper, NDIS_STATUS* Status,
                     const NDIS_MEDIUM* Media, UINT MediaCount) {
  // Counted in before the driver is entered, so that no unload runs under
  // its initialisation.
  DriverRec* d = CountIn(DriverObject);
  if (!d || !d->chars.InitializeHandler) {
    if (d) CountOut(d);
    *Status = NDIS_STATUS_FAILURE;
    return nullptr;
  }
  static const NDIS_MEDIUM kDefaultMedia[] = {NdisMedium802_3, NdisMediumWan};
  std::vector<NDIS_MEDIUM> media;
  if (Media)
    media.assign(Media, Media + MediaCount);
  else
    media.assign(std::begin(kDefaultMedia), std::end(kDefaultMedia));
  auto* m = new Miniport;
  m->driver = d;
  m->upper = Upper;
  ConfigContext config{DeviceKey};
  NDIS_STATUS openError = NDIS_STATUS_SUCCESS;
  UINT selected = 0;
  NDIS_STATUS st;
  {
    std::lock_guard g(m->inside);
    st = d->chars.InitializeHandler(&openError, &selected, media.data(), static_cast<UINT>(media.size()), m, &config);
  }
  *Status = st;
  if (st != NDIS_STATUS_SUCCESS) {
    delete m;
    CountOut(d);
    return nullptr;
  }
  Drain(m);
  return m;
}

NDIS_STATUS Query(Miniport* M, NDIS_OID Oid, PVOID Buffer, ULONG Length, PULONG Written, PULONG Needed) {
  return Inside(M, [&] {
    return M->driver->chars.QueryInformationHandler(M->context, Oid, Buffer, Length, Written, Needed);
  });
}

NDIS_STATUS Set(Miniport* M, NDIS_OID Oid, PVOID Buffer, ULONG Length, PULONG Read, PULONG Needed) {
  return Inside(M, [&] {
    return M->driver->chars.SetInformationHandler(M->context, Oid, Buffer, Length, Read, Needed);
  });
}

NDIS_STATUS Send(Miniport* M, ULONG LinkHandle, PNDIS_WAN_PACKET Packet) {
  return Inside(M, [&] { return M->driver->chars.WanSendHandler(M->context, LinkHandle, Packet); });
}

BOOLEAN CheckForHang(Miniport* M) {
  return Inside(M, [&] { return M->driver->chars.CheckForHangHandler(M->context); });
}

NDIS_STATUS Reset(Miniport* M, BOOLEAN* AddressingReset) {
  return Inside(M, [&] { return M->driver->chars.ResetHandler(AddressingReset, M->context); });
}

void Halt(Miniport* M) {
  Drain(M);
  DriverRec* d = M->driver;
  const auto halt = d->chars.HaltHandler;
  {
    std::lock_guard g(M->inside);
    halt(M->context);
  }
  delete M;
  // Counted out only once the driver has left: the last halt may let it be
  // unloaded.
  CountOut(d);
}

bool Unload(PVOID DriverObject) {
  PDRIVER_UNLOAD unload = nullptr;
  DriverRec* wrapper = nullptr;
  {
    std::lock_guard g(DriversLock());
    for (auto& d : Drivers()) {
      if (d->object != DriverObject || !d->registered) continue;
      if (d->instances != 0) return false;
      wrapper = d.get();
    }
    if (wrapper == nullptr) return true;
    unload = wrapper->unload;
    // No instance begins while the driver unloads.
    wrapper->registered = false;
  }
  // The handler ends the driver's own use of the wrapper; what it left is
  // ended here.
  if (unload != nullptr) unload(static_cast<PDRIVER_OBJECT>(DriverObject));
  std::lock_guard g(DriversLock());
  Drivers().remove_if(
      [&](const std::unique_ptr<DriverRec>& d) { return d.get() == wrapper && d->object == DriverObject; });
  return true;
}

ULONG AttributeFlags(Miniport* M) { return M->attributes; }

ULONG PendingCallbacks(Miniport* M) {
  std::lock_guard g(M->queueLock);
  return static_cast<ULONG>(M->callbacks.size());
}

void detail::SetLeftHook(void (*hook)()) { g_leftHook = hook; }

}  // namespace orb::ndis

using orb::ndis::Miniport;

extern "C" {

void NdisMInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific1, PVOID, PVOID) {
  auto d = std::make_unique<DriverRec>();
  d->object = SystemSpecific1;
  std::lock_guard g(DriversLock());
  *NdisWrapperHandle = d.get();
  Drivers().push_back(std::move(d));
}

NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle, const NDIS_WAN_MINIPORT_CHARACTERISTICS* Characteristics,
                                  UINT CharacteristicsLength) {
  auto* d = static_cast<DriverRec*>(NdisWrapperHandle);
  if (!d || !Characteristics || CharacteristicsLength < sizeof(NDIS_WAN_MINIPORT_CHARACTERISTICS))
    return NDIS_STATUS_FAILURE;
  if (Characteristics->MajorNdisVersion != 4 || !(Characteristics->Flags & NDIS_WAN_MINIPORT_FLAG) ||
      !Characteristics->InitializeHandler || !Characteristics->HaltHandler ||
      !Characteristics->QueryInformationHandler || !Characteristics->SetInformationHandler ||
      !Characteristics->WanSendHandler)
    return NDIS_STATUS_FAILURE;
  std::lock_guard g(DriversLock());
  d->chars = *Characteristics;
  d->registered = true;
  return NDIS_STATUS_SUCCESS;
}

void NdisTerminateWrapper(NDIS_HANDLE NdisWrapperHandle, PVOID) {
  std::lock_guard g(DriversLock());
  Drivers().remove_if([&](const std::unique_ptr<DriverRec>& d) { return d.get() == NdisWrapperHandle; });
}

void NdisMRegisterUnloadHandler(NDIS_HANDLE NdisWrapperHandle, PDRIVER_UNLOAD UnloadHandler) {
  std::lock_guard g(DriversLock());
  for (auto& d : Drivers())
    if (d.get() == NdisWrapperHandle) d->unload = UnloadHandler;
}

void NdisOpenConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                           NDIS_HANDLE WrapperConfigurationContext) {
  auto* ctx = static_cast<ConfigContext*>(WrapperConfigurationContext);
  if (!ctx || !ctx->key) {
    *Status = NDIS_STATUS_FAILURE;
    *ConfigurationHandle = nullptr;
    return;
  }
  *ConfigurationHandle = new Config{ctx->key, {}, {}};
  *Status = NDIS_STATUS_SUCCESS;
}

void NdisReadConfiguration(PNDIS_STATUS Status, PNDIS_CONFIGURATION_PARAMETER* ParameterValue,
                           NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword, NDIS_PARAMETER_TYPE ParameterType) {
  *Status = NDIS_STATUS_FAILURE;
  *ParameterValue = nullptr;
  auto* c = static_cast<Config*>(ConfigurationHandle);
  if (!c) return;
  std::string name = Narrow(Keyword);
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(c->key, name.c_str(), nullptr, &type, nullptr, &size) != 0) return;
  std::vector<BYTE> data(size + 2, 0);
  if (RegQueryValueExA(c->key, name.c_str(), nullptr, &type, data.data(), &size) != 0) return;
  NDIS_CONFIGURATION_PARAMETER value{};
  value.ParameterType = ParameterType;
  switch (ParameterType) {
    case NdisParameterInteger:
    case NdisParameterHexInteger: {
      ULONG v = 0;
      if (type == REG_DWORD && size == 4) {
        v = orb::bytes::GetLe32(data.data());
      } else if (type == REG_SZ) {
        std::string text(reinterpret_cast<const char*>(data.data()));
        if (!ParseInteger(text, ParameterType == NdisParameterHexInteger ? 16 : 10, &v)) return;
      } else {
        return;
      }
      value.ParameterData.IntegerData = v;
      break;
    }
    case NdisParameterString:
    case NdisParameterMultiString: {
      if (type != (ParameterType == NdisParameterString ? REG_SZ : REG_MULTI_SZ)) return;
      // Texts without their final NUL (a multi-string keeps the NUL of each string).
      size_t n = size;
      while (n > 0 && data[n - 1] == 0 && (ParameterType == NdisParameterString || (n >= 2 && data[n - 2] == 0))) --n;
      std::u16string text;
      for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(data[i]));
      c->texts.push_back(text);
      std::u16string& kept = c->texts.back();
      kept.push_back(u'\0');
      value.ParameterData.StringData.Buffer = kept.data();
      value.ParameterData.StringData.Length = static_cast<USHORT>(text.size() * 2);
      value.ParameterData.StringData.MaximumLength = static_cast<USHORT>(kept.size() * 2);
      break;
    }
  }
  c->values.push_back(value);
  *ParameterValue = &c->values.back();
  *Status = NDIS_STATUS_SUCCESS;
}

void NdisCloseConfiguration(NDIS_HANDLE ConfigurationHandle) { delete static_cast<Config*>(ConfigurationHandle); }

void NdisMSetAttributesEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportAdapterContext, UINT, ULONG AttributeFlags,
                          ULONG) {
  auto* m = static_cast<Miniport*>(MiniportAdapterHandle);
  m->context = MiniportAdapterContext;
  m->attributes = AttributeFlags;
}

void NdisMQueryInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status) {
  auto* m = static_cast<Miniport*>(MiniportAdapterHandle);
  if (m->upper) m->upper->QueryComplete(Status);
}

void NdisMSetInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status) {
  auto* m = static_cast<Miniport*>(MiniportAdapterHandle);
  if (m->upper) m->upper->SetComplete(Status);
}

void NdisMIndicateStatus(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus, PVOID StatusBuffer,
                         UINT StatusBufferSize) {
  auto* m = static_cast<Miniport*>(MiniportAdapterHandle);
  if (m->upper) m->upper->Status(GeneralStatus, StatusBuffer, StatusBufferSize);
}

void NdisMIndicateStatusComplete(NDIS_HANDLE MiniportAdapterHandle) {
  auto* m = static_cast<Miniport*>(MiniportAdapterHandle);
  if (m->upper) m->upper->StatusComplete();
}

void NdisMWanIndicateReceive(PNDIS_STATUS Status, NDIS_HANDLE MiniportAdapterHandle, ULONG NdisLinkContext,
                             PUCHAR Packet, ULONG PacketSize) {
  auto* m = static_cast<Miniport*>(MiniportAdapterHandle);
  *Status = m->upper ? m->upper->Receive(NdisLinkContext, Packet, PacketSize) : NDIS_STATUS_FAILURE;
}

void NdisMWanIndicateReceiveComplete(NDIS_HANDLE MiniportAdapterHandle, ULONG NdisLinkContext) {
  auto* m = static_cast<Miniport*>(MiniportAdapterHandle);
  if (m->upper) m->upper->ReceiveComplete(NdisLinkContext);
}

void NdisMWanSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_WAN_PACKET Packet, NDIS_STATUS Status) {
  auto* m = static_cast<Miniport*>(MiniportAdapterHandle);
  if (m->upper) m->upper->SendComplete(Packet, Status);
}

BOOLEAN NdisIMSwitchToMiniport(NDIS_HANDLE MiniportAdapterHandle, PNDIS_HANDLE SwitchHandle) {
  auto* m = static_cast<Miniport*>(MiniportAdapterHandle);
  if (!m->inside.try_lock()) return FALSE;
  // Work queued before, while the context was taken, runs first: the
  // caller's work follows it, as it followed it when it was made.
  orb::ndis::RunQueued(m);
  *SwitchHandle = m;
  return TRUE;
}

void NdisIMRevertBack(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE) {
  auto* m = static_cast<Miniport*>(MiniportAdapterHandle);
  m->inside.unlock();
  orb::ndis::Left();
  orb::ndis::Drain(m);
}

NDIS_STATUS NdisIMQueueMiniportCallback(NDIS_HANDLE MiniportAdapterHandle, W_MINIPORT_CALLBACK CallbackRoutine,
                                        PVOID CallbackContext) {
  auto* m = static_cast<Miniport*>(MiniportAdapterHandle);
  {
    std::lock_guard g(m->queueLock);
    m->callbacks.emplace_back(CallbackRoutine, CallbackContext);
  }
  orb::ndis::Drain(m);
  return NDIS_STATUS_SUCCESS;
}

}  // extern "C"
