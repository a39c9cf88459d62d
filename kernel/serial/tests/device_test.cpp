// Cvnserial loaded as a driver beside ORBCORE: its settings, the port devices
// on child devices with their names, plug and play and power, and the port's
// requests as they arrive through the I/O manager.
// The program side's calls first: the kernel's own status values follow.
#include "win32/comm.h"
#undef STATUS_PENDING

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "kernel/devserver.h"
#include "kernel/fileio.h"
#include "kernel/iomgr.h"
#include "nt/orbcore.h"
#include "testsupport/scripted_adapter.h"
#include "serial/serialdevice.h"
#include "support.h"
#include "testsupport/machine_root.h"
#include "win32/registry.h"
#include "win32/device.h"
#include "win32/sync.h"

namespace serialtest {
namespace {

using orb::nt::test::LoadDriver;
using orb::nt::test::ScriptedAdapterOps;

void SetDword(HKEY k, const char* name, ULONG v) { RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4); }
void SetText(HKEY k, const char* name, const std::string& v) {
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>(v.size() + 1));
}

std::optional<std::string> SerialComm(const std::string& device) {
  HKEY k = nullptr;
  if (orb::registry::OpenKernelKey("\\Registry\\Machine\\Hardware\\DeviceMap\\SERIALCOMM", KEY_READ, false, &k) != 0)
    return std::nullopt;
  char data[64] = {};
  DWORD type = 0, size = sizeof data;
  LONG r = RegQueryValueExA(k, device.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(k);
  if (r != 0) return std::nullopt;
  return std::string(data);
}

bool EventWithText(ULONG code, const std::string& text) {
  for (const auto& e : orb::kernel::ReadEventLog()) {
    if (e.eventId != code) continue;
    for (const auto& s : e.strings) {
      if (s == text) return true;
    }
  }
  return false;
}

bool EventLogged(ULONG code) {
  for (const auto& e : orb::kernel::ReadEventLog()) {
    if (e.eventId == code) return true;
  }
  return false;
}

struct Io {
  Bytes buf;
  IO_STATUS_BLOCK iosb{};
  KEVENT done;
  NTSTATUS returned = 0;
  bool Done() { return KeReadStateEvent(&done) != 0; }
};

class SerialDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::nt::test::ScriptedAdapterBoard() = &board;
    orb::nt::SetAdapterOps(ScriptedAdapterOps());
    orbcore = orb::kernel::CreateDriverObject("OrbCORE");
    ASSERT_EQ(LoadDriver(orbcore, "OrbCORE", orb::nt::DriverEntry), STATUS_SUCCESS);
    GoodBoard();
  }
  // The board opens every port: user, profile, stack, traffic.
  void GoodBoard() {
    board.SetResponder([this](const Placed& p) {
      if (p.Code == MGR_OPEN_USER) FromBoard(p.Adapter, MGR_USER_OPENED, p.Session);
      if (p.Session >= kProfileSessionBase) return;
      if (p.Code == MGR_CLOSE_USER) FromBoard(p.Adapter, MGR_USER_CLOSED, p.Session);
      if (p.Code == MGR_QUERY_NAME) FromBoard(p.Adapter, MGR_PROFILE_NAME, p.Session, ProfileRecord(profileItems));
      if (p.Code == MGR_LINK_STACK) {
        FromBoard(p.Adapter, MGR_STACK_ACTIVE, p.Session);
        FromBoard(p.Adapter, MGR_STACK_TRAFFIC_ON, p.Session);
      }
    });
  }
  void TearDown() override {
    for (auto& f : files) {
      if (f->FsContext2) {
        Simple(f->DeviceObject, IRP_MJ_CLEANUP, f.get());
        Simple(f->DeviceObject, IRP_MJ_CLOSE, f.get());
      }
    }
    if (serial) {
      EXPECT_TRUE(orb::kernel::UnloadDriver(serial));
      orb::kernel::DeleteDriverObject(serial);
    }
    board.SetResponder(nullptr);
    EXPECT_TRUE(orb::kernel::UnloadDriver(orbcore));
    orb::kernel::DeleteDriverObject(orbcore);
    orb::kernel::ResetPnp();
  }
  void LoadSerial() {
    serial = orb::kernel::CreateDriverObject("Cvnserial");
    ASSERT_EQ(LoadDriver(serial, "Cvnserial", ::DriverEntry), STATUS_SUCCESS);
  }
  // The driver with COM3 started; its physical device in *pdo.
  void StartCom3(PDEVICE_OBJECT* pdo) {
    LoadSerial();
    *pdo = Child(0, 0, "COM3");
    ASSERT_EQ(orb::kernel::AddDevice(serial, *pdo), STATUS_SUCCESS);
    ASSERT_EQ(orb::kernel::StartDevice(*pdo), STATUS_SUCCESS);
  }
  // The same, and the device server serving it.
  void ServeCom3(PDEVICE_OBJECT* pdo) {
    ASSERT_NO_FATAL_FAILURE(StartCom3(pdo));
    std::string path, error;
    ASSERT_TRUE(orb::kernel::StartDeviceServer(&path, &error)) << error;
  }
  // A COM-port child device with its values (none when adapter is empty).
  PDEVICE_OBJECT Child(ULONG n, std::optional<ULONG> adapter, const std::string& portName,
                       const std::string& stack = "SDM___SERD_DFLT") {
    orb::kernel::PciFunction f;
    f.instancePath = "ORBBUS\\COMPORT\\" + std::to_string(n);
    f.driverKey = "{4D36E978-E325-11CE-BFC1-08002BE10318}\\000" + std::to_string(n);
    PDEVICE_OBJECT pdo = orb::kernel::CreatePciDevice(f);
    EXPECT_NE(pdo, nullptr);
    HKEY k = nullptr;
    EXPECT_EQ(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_WRITE, &k), STATUS_SUCCESS);
    if (adapter) SetDword(k, "VAVCardId", *adapter);
    SetText(k, "StackName", stack);
    RegCloseKey(k);
    EXPECT_EQ(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_WRITE, &k), STATUS_SUCCESS);
    SetText(k, "PortName", portName);
    RegCloseKey(k);
    return pdo;
  }
  NTSTATUS Simple(PDEVICE_OBJECT device, UCHAR major, PFILE_OBJECT file, ULONG createOptions = 0) {
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    if (major == IRP_MJ_CREATE) PutParameters(next, CREATE_PARAMETERS{nullptr, createOptions, 0, 0, 0});
    NTSTATUS s = orb::kernel::CallAndWait(device, irp);
    IoFreeIrp(irp);
    return s;
  }
  PFILE_OBJECT Open(PDEVICE_OBJECT device) {
    auto f = std::make_unique<FILE_OBJECT>();
    f->DeviceObject = device;
    if (Simple(device, IRP_MJ_CREATE, f.get()) != STATUS_SUCCESS) return nullptr;
    f->FsContext2 = f.get();  // opened: closed at the end
    files.push_back(std::move(f));
    return files.back().get();
  }
  std::unique_ptr<Io> Transfer(PDEVICE_OBJECT device, PFILE_OBJECT f, UCHAR major, Bytes data, ULONG length) {
    auto io = std::make_unique<Io>();
    io->buf = data.empty() ? Bytes(length, 0xEE) : data;
    KeInitializeEvent(&io->done, NotificationEvent, FALSE);
    PIRP irp = IoBuildSynchronousFsdRequest(major, device, io->buf.data(), length, nullptr, &io->done, &io->iosb);
    IoGetNextIrpStackLocation(irp)->FileObject = f;
    irps[io.get()] = irp;
    io->returned = IoCallDriver(device, irp);
    return io;
  }
  std::unique_ptr<Io> Control(PDEVICE_OBJECT device, PFILE_OBJECT f, ULONG code, Bytes in, ULONG out) {
    auto io = std::make_unique<Io>();
    io->buf.assign(out, 0xEE);
    KeInitializeEvent(&io->done, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, in.empty() ? nullptr : in.data(),
                                             static_cast<ULONG>(in.size()), io->buf.empty() ? nullptr : io->buf.data(),
                                             out, FALSE, &io->done, &io->iosb);
    IoGetNextIrpStackLocation(irp)->FileObject = f;
    irps[io.get()] = irp;
    io->returned = IoCallDriver(device, irp);
    return io;
  }

  orb::test::TempMachineRoot root;
  ScriptedBoard board;
  PDRIVER_OBJECT orbcore = nullptr, serial = nullptr;
  std::vector<std::unique_ptr<FILE_OBJECT>> files;
  std::map<Io*, PIRP> irps;
  Bytes profileItems;  // of the profile the board answers a port's lookup with
};

TEST_F(SerialDevice, SettingsReadFromTheServiceKey) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Cvnserial\\Parameters\\Global", &k),
            0);
  SetDword(k, "PortMaxRxQueue", 4096);
  SetDword(k, "ReadIntervalTimeout", 7);
  RegCloseKey(k);
  Settings s = ReadSettings("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Cvnserial");
  EXPECT_EQ(s.PortMaxRxQueue, 4096u);
  EXPECT_EQ(s.ReadIntervalTimeout, 7u);
  EXPECT_EQ(s.PortMaxTxQueue, 32768u);
  EXPECT_EQ(s.ReadTotalTimeoutConstant, 2u);
  LoadSerial();
  EXPECT_EQ(ClaimedBuffers(), (1u + 15u + 6u) * 16u / 7u);
  EXPECT_TRUE(EventLogged(MSG_SERIAL_LOADED));
  PDEVICE_OBJECT pdo = Child(0, 0, "COM3");
  ASSERT_EQ(orb::kernel::AddDevice(serial, pdo), STATUS_SUCCESS);
  Port* port = PortOfDevice(pdo->AttachedDevice);
  ASSERT_NE(port, nullptr);
  Req r(20);
  ULONG info = 0;
  ASSERT_EQ(DeviceControl(port, 0x1B0020, &r.r, 0, &info), STATUS_SUCCESS);
  EXPECT_EQ(r.buf[0], 7);
}

TEST_F(SerialDevice, OnePortDevicePerChildWithItsNames) {
  LoadSerial();
  PDEVICE_OBJECT a = Child(0, 0, "COM3");
  ASSERT_EQ(orb::kernel::AddDevice(serial, a), STATUS_SUCCESS);
  PDEVICE_OBJECT dev = a->AttachedDevice;
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(orb::kernel::DeviceName(dev), "\\Device\\Cvnserial0");
  EXPECT_EQ(orb::kernel::FindDevice("\\DosDevices\\COM3"), dev);
  EXPECT_EQ(dev->DeviceType, static_cast<ULONG>(FILE_DEVICE_SERIAL_PORT));
  EXPECT_NE(dev->Flags & DO_BUFFERED_IO, 0u);
  EXPECT_EQ(dev->Flags & DO_DEVICE_INITIALIZING, 0u);
  EXPECT_EQ(SerialComm("\\Device\\Cvnserial0"), std::optional<std::string>("COM3"));

  // The same DOS name again fails that port only.
  PDEVICE_OBJECT b = Child(1, 0, "COM3");
  EXPECT_NE(orb::kernel::AddDevice(serial, b), STATUS_SUCCESS);
  EXPECT_EQ(b->AttachedDevice, nullptr);
  EXPECT_TRUE(EventWithText(MSG_SERIAL_ERROR_TEXT, "Port COM3 already managed by an other driver"));
  // Without an adapter number, or with one beyond the adapters: no device.
  EXPECT_EQ(orb::kernel::AddDevice(serial, Child(2, std::nullopt, "COM6")), kStatusTooManyNodes);
  EXPECT_EQ(orb::kernel::AddDevice(serial, Child(3, 8, "COM7")), kStatusTooManyNodes);
  PDEVICE_OBJECT c = Child(4, 1, "COM4");
  ASSERT_EQ(orb::kernel::AddDevice(serial, c), STATUS_SUCCESS);
  EXPECT_EQ(orb::kernel::DeviceName(c->AttachedDevice), "\\Device\\Cvnserial1");

  // Removal takes the names away; the slot is free again.
  ASSERT_EQ(orb::kernel::StartDevice(a), STATUS_SUCCESS);
  ASSERT_EQ(orb::kernel::RemoveDevice(a), STATUS_SUCCESS);
  EXPECT_EQ(a->AttachedDevice, nullptr);
  EXPECT_EQ(orb::kernel::FindDevice("\\DosDevices\\COM3"), nullptr);
  EXPECT_EQ(SerialComm("\\Device\\Cvnserial0"), std::nullopt);
  PDEVICE_OBJECT d = Child(5, 0, "COM5");
  ASSERT_EQ(orb::kernel::AddDevice(serial, d), STATUS_SUCCESS);
  EXPECT_EQ(orb::kernel::DeviceName(d->AttachedDevice), "\\Device\\Cvnserial0");
}

TEST_F(SerialDevice, PlugAndPlayStatesAndPower) {
  LoadSerial();
  PDEVICE_OBJECT pdo = Child(0, 0, "COM3");
  ASSERT_EQ(orb::kernel::AddDevice(serial, pdo), STATUS_SUCCESS);
  PDEVICE_OBJECT dev = pdo->AttachedDevice;
  EXPECT_EQ(PnpStateOf(dev), 0u);
  ASSERT_EQ(orb::kernel::StartDevice(pdo), STATUS_SUCCESS);
  EXPECT_EQ(PnpStateOf(dev), 1u);
  EXPECT_EQ(orb::kernel::SendPnp(pdo, IRP_MN_START_DEVICE), kStatusInvalidDeviceState);
  ASSERT_EQ(orb::kernel::StopDevice(pdo), STATUS_SUCCESS);
  EXPECT_EQ(PnpStateOf(dev), 3u);
  EXPECT_EQ(orb::kernel::SendPnp(pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(PnpStateOf(dev), 1u);

  // Hibernation suspends the open port; waking brings the states back.
  PFILE_OBJECT f = Open(dev);
  ASSERT_NE(f, nullptr);
  orb::kernel::SetSystemPower(PowerSystemHibernate);
  EXPECT_EQ(SessionState(PortOfDevice(dev)), 7u);
  EXPECT_EQ(PnpStateOf(dev), 3u);
  EXPECT_EQ(PowerStateOf(dev), 4u);
  orb::kernel::SetSystemPower(PowerSystemWorking);
  EXPECT_EQ(PnpStateOf(dev), 1u);
  EXPECT_EQ(PowerStateOf(dev), 1u);
  // The program closes the suspended port: it closes, and opens again.
  EXPECT_EQ(Simple(dev, IRP_MJ_CLEANUP, f), STATUS_SUCCESS);
  EXPECT_EQ(Simple(dev, IRP_MJ_CLOSE, f), STATUS_SUCCESS);
  f->FsContext2 = nullptr;
  EXPECT_EQ(SessionState(PortOfDevice(dev)), 0u);
  EXPECT_NE(Open(dev), nullptr);
}

TEST_F(SerialDevice, RequestsThroughTheIoManager) {
  LoadSerial();
  PDEVICE_OBJECT pdo = Child(0, 0, "COM3");
  ASSERT_EQ(orb::kernel::AddDevice(serial, pdo), STATUS_SUCCESS);
  ASSERT_EQ(orb::kernel::StartDevice(pdo), STATUS_SUCCESS);
  PDEVICE_OBJECT dev = orb::kernel::FindDevice("\\DosDevices\\COM3");
  ASSERT_NE(dev, nullptr);
  FILE_OBJECT dir{};
  dir.DeviceObject = dev;
  EXPECT_EQ(Simple(dev, IRP_MJ_CREATE, &dir, FILE_DIRECTORY_FILE), STATUS_NOT_A_DIRECTORY);
  PFILE_OBJECT f = Open(dev);
  ASSERT_NE(f, nullptr);
  FILE_OBJECT second{};
  second.DeviceObject = dev;
  EXPECT_EQ(Simple(dev, IRP_MJ_CREATE, &second), STATUS_UNSUCCESSFUL);

  // A write goes out as data.
  board.Clear();
  auto w = Transfer(dev, f, IRP_MJ_WRITE, {'A', 'T', '\r'}, 3);
  ASSERT_TRUE(Eventually([&] { return w->Done(); }));
  EXPECT_EQ(w->iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(w->iosb.Information, 3u);
  ASSERT_EQ(board.Count(0, STD_DATA_REQ), 1u);
  EXPECT_EQ(board.On(0)[0].Data, (Bytes{'A', 'T', '\r'}));

  // A read waits (all time-outs zero) and is completed by the board's data.
  auto t = Control(dev, f, 0x1B001C, Bytes(20, 0), 0);
  ASSERT_TRUE(t->Done());
  auto r = Transfer(dev, f, IRP_MJ_READ, {}, 4);
  EXPECT_EQ(r->returned, STATUS_PENDING);
  FromBoard(0, STD_DATA_IND, 0, {'O', 'K', '\r', '\n', 'x'});
  ASSERT_TRUE(Eventually([&] { return r->Done(); }));
  EXPECT_EQ(r->iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(r->buf, (Bytes{'O', 'K', '\r', '\n'}));

  // Pending reads and waits are cancelled by their issuer.
  auto r2 = Transfer(dev, f, IRP_MJ_READ, {}, 4);
  ASSERT_EQ(r2->returned, STATUS_PENDING);
  auto m = Control(dev, f, 0x1B0044, Bytes{0x80, 0, 0, 0}, 0);
  ASSERT_TRUE(m->Done());
  auto wait = Control(dev, f, 0x1B0048, {}, 4);
  ASSERT_EQ(wait->returned, STATUS_PENDING);
  EXPECT_TRUE(IoCancelIrp(irps[wait.get()]));
  ASSERT_TRUE(wait->Done());
  EXPECT_EQ(wait->iosb.Status, kStatusCancelled);
  EXPECT_TRUE(IoCancelIrp(irps[r2.get()]));
  ASSERT_TRUE(r2->Done());
  EXPECT_EQ(r2->iosb.Status, kStatusCancelled);
  EXPECT_EQ(r2->iosb.Information, 1u);  // the byte it held

  // File information: what a serial port answers.
  PIRP q = IoAllocateIrp(dev->StackSize, FALSE);
  Bytes info(24, 0xEE);
  q->AssociatedIrp.SystemBuffer = info.data();
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(q);
  next->MajorFunction = IRP_MJ_QUERY_INFORMATION;
  next->FileObject = f;
  PutParameters(next, QUERY_FILE_PARAMETERS{24, FileStandardInformation});
  EXPECT_EQ(orb::kernel::CallAndWait(dev, q), STATUS_SUCCESS);
  EXPECT_EQ(info, Bytes(24, 0));
  IoFreeIrp(q);
  q = IoAllocateIrp(dev->StackSize, FALSE);
  q->AssociatedIrp.SystemBuffer = info.data();
  next = IoGetNextIrpStackLocation(q);
  next->MajorFunction = IRP_MJ_QUERY_INFORMATION;
  next->FileObject = f;
  PutParameters(next, QUERY_FILE_PARAMETERS{24, FileBasicInformation});
  EXPECT_EQ(orb::kernel::CallAndWait(dev, q), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(q->IoStatus.Information, 0u);
  IoFreeIrp(q);
}

// Removing the device of an open port (the system's removal, or an unplug):
// every request still pending ends with the serial driver's status for it,
// the port's session is closed on the board, and a port still opening has its
// open undone.
TEST_F(SerialDevice, RemovalEndsPendingRequestsAndClosesTheSession) {
  struct Case {
    const char* name;
    bool surprise;
    NTSTATUS ending;
  };
  constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056);
  for (const Case& c : {Case{"removed", false, kDeletePending}, Case{"surprise-removed", true, STATUS_NO_SUCH_DEVICE}}) {
    SCOPED_TRACE(c.name);
    GoodBoard();
    LoadSerial();
    const ULONG n = c.surprise ? 2 : 0;
    PDEVICE_OBJECT pdo = Child(n, 0, "COM3");
    PDEVICE_OBJECT other = Child(n + 1, 0, "COM4");
    for (PDEVICE_OBJECT d : {pdo, other}) {
      ASSERT_EQ(orb::kernel::AddDevice(serial, d), STATUS_SUCCESS);
      ASSERT_EQ(orb::kernel::StartDevice(d), STATUS_SUCCESS);
    }
    PDEVICE_OBJECT dev = pdo->AttachedDevice;
    PDEVICE_OBJECT dev2 = other->AttachedDevice;
    PFILE_OBJECT f = Open(dev);
    ASSERT_NE(f, nullptr);
    // COM4's board answers nothing yet: its open pends.
    board.SetResponder([](const Placed& p) {
      if (p.Session == 1) return;
      if (p.Code == MGR_OPEN_USER) FromBoard(p.Adapter, MGR_USER_OPENED, p.Session);
      if (p.Session >= kProfileSessionBase) return;
      if (p.Code == MGR_CLOSE_USER) FromBoard(p.Adapter, MGR_USER_CLOSED, p.Session);
    });
    FILE_OBJECT f2{};
    f2.DeviceObject = dev2;
    std::atomic<bool> opened{false};
    NTSTATUS openStatus = 0;
    std::thread opener([&] {
      openStatus = Simple(dev2, IRP_MJ_CREATE, &f2);
      opened = true;
    });
    ASSERT_TRUE(Eventually([&] { return board.Count(1, MGR_OPEN_USER) == 1; }));
    // On COM3: a read with no time-outs, a wait, a write held (CTS off).
    ASSERT_TRUE(Control(dev, f, 0x1B001C, Bytes(20, 0), 0)->Done());
    ASSERT_TRUE(Control(dev, f, 0x1B0044, {0x80, 0, 0, 0}, 0)->Done());
    FromBoard(0, DM_RS232_DCE_IND, 0, {0x14, 0x01, 0x00});
    ASSERT_TRUE(Eventually([&] { return board.Count(0, DM_RS232_DCE_REQ) >= 1; }));
    std::vector<std::unique_ptr<Io>> pending;
    pending.push_back(Transfer(dev, f, IRP_MJ_READ, {}, 8));
    pending.push_back(Control(dev, f, 0x1B0048, {}, 4));
    WaitForTask();
    pending.push_back(Transfer(dev, f, IRP_MJ_WRITE, Bytes(10, 'x'), 10));
    for (auto& io : pending) ASSERT_EQ(io->returned, STATUS_PENDING);
    board.Clear();

    for (PDEVICE_OBJECT d : {pdo, other}) {
      EXPECT_EQ(c.surprise ? orb::kernel::SurpriseRemoveDevice(d) : orb::kernel::RemoveDevice(d), STATUS_SUCCESS);
    }
    f->FsContext2 = nullptr;  // its device is gone
    for (auto& io : pending) {
      EXPECT_TRUE(Eventually([&] { return io->Done(); }, std::chrono::seconds(5)));
      EXPECT_EQ(io->iosb.Status, c.ending);
    }
    if (!Eventually([&] { return opened.load(); }, std::chrono::seconds(5))) {
      opener.detach();
      FAIL() << "the open still pends";
    }
    opener.join();
    EXPECT_EQ(openStatus, c.ending);
    EXPECT_EQ(board.Codes(0), (std::vector<USHORT>{MGR_UNLINK_STACK, MGR_CLOSE_STACK, MGR_CLOSE_USER}));
    EXPECT_EQ(board.Codes(1), (std::vector<USHORT>{MGR_CLOSE_USER}));
    files.clear();
    irps.clear();
    EXPECT_TRUE(orb::kernel::UnloadDriver(serial));
    orb::kernel::DeleteDriverObject(serial);
    serial = nullptr;
  }
}

// A pending read cancelled by its issuer while the port's device is removed:
// it ends once, cancelled or ended by the removal, and nothing touches the
// port once it is freed (the sanitizer build sees to that).
TEST_F(SerialDevice, CancelRacingTheRemovalEndsTheReadOnce) {
  LoadSerial();
  constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056);
  for (ULONG round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    PDEVICE_OBJECT pdo = Child(round, 0, "COM3");
    ASSERT_EQ(orb::kernel::AddDevice(serial, pdo), STATUS_SUCCESS);
    ASSERT_EQ(orb::kernel::StartDevice(pdo), STATUS_SUCCESS);
    PDEVICE_OBJECT dev = pdo->AttachedDevice;
    PFILE_OBJECT f = Open(dev);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Control(dev, f, 0x1B001C, Bytes(20, 0), 0)->Done());
    // The read's IRP is kept past its completion (its issuer frees it), so
    // that the cancel may come after it.
    Bytes buf(8);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, dev, buf.data(), 8, nullptr, nullptr, &iosb);
    IoGetNextIrpStackLocation(irp)->FileObject = f;
    std::atomic<int> completions{0};
    irp->IssuerCompletion = [](PIRP, PVOID c) { ++*static_cast<std::atomic<int>*>(c); };
    irp->IssuerContext = &completions;
    ASSERT_EQ(IoCallDriver(dev, irp), STATUS_PENDING);
    std::thread canceller([&] {
      if (round % 2) std::this_thread::yield();
      IoCancelIrp(irp);
    });
    EXPECT_EQ(orb::kernel::RemoveDevice(pdo), STATUS_SUCCESS);
    canceller.join();
    f->FsContext2 = nullptr;  // its device is gone
    EXPECT_TRUE(Eventually([&] { return completions.load() == 1; }, std::chrono::seconds(5)));
    EXPECT_TRUE(iosb.Status == kStatusCancelled || iosb.Status == kDeletePending) << std::hex << iosb.Status;
    IoFreeIrp(irp);
  }
  files.clear();
}

// A program's view: the port opened by its DOS name through the device
// server, driven with the communication calls.
TEST_F(SerialDevice, CommCallsOverTheDeviceServer) {
  PDEVICE_OBJECT pdo = nullptr;
  ASSERT_NO_FATAL_FAILURE(ServeCom3(&pdo));
  HANDLE h = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A second open is refused.
  HANDLE again = CreateFileA("\\\\.\\COM3", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(again, INVALID_HANDLE_VALUE);

  DCB dcb{};
  ASSERT_TRUE(GetCommState(h, &dcb));
  EXPECT_EQ(dcb.BaudRate, 56000u);
  EXPECT_EQ(dcb.ByteSize, 8);
  ASSERT_TRUE(BuildCommDCBA("baud=115200 parity=n data=8 stop=1 octs=on rts=hs", &dcb));
  board.Clear();
  ASSERT_TRUE(SetCommState(h, &dcb));
  DCB back{};
  ASSERT_TRUE(GetCommState(h, &back));
  EXPECT_EQ(back.BaudRate, 115200u);
  EXPECT_EQ(back.fOutxCtsFlow, 1u);
  EXPECT_EQ(back.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
  dcb.BaudRate = 0;
  EXPECT_FALSE(SetCommState(h, &dcb));

  COMMTIMEOUTS t{0xFFFFFFFF, 0, 0, 5, 50};
  ASSERT_TRUE(SetCommTimeouts(h, &t));
  COMMTIMEOUTS tb{};
  ASSERT_TRUE(GetCommTimeouts(h, &tb));
  EXPECT_EQ(tb.WriteTotalTimeoutConstant, 50u);

  // A carrier wait completed by the board's signals, from another thread.
  ASSERT_TRUE(SetCommMask(h, EV_RLSD | EV_CTS));
  DWORD mask = 0;
  ASSERT_TRUE(GetCommMask(h, &mask));
  EXPECT_EQ(mask, static_cast<DWORD>(EV_RLSD | EV_CTS));
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD events = 0;
  EXPECT_FALSE(WaitCommEvent(h, &events, &ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(Eventually([&] { return board.Count(0, DM_RS232_DCE_REQ) >= 1; }));
  FromBoard(0, DM_RS232_DCE_IND, 0, {0x14, 0x01, 0x08});
  ASSERT_EQ(WaitForSingleObject(ov.hEvent, 60000), WAIT_OBJECT_0);
  DWORD got = 0;
  ASSERT_TRUE(GetOverlappedResult(h, &ov, &got, TRUE));
  EXPECT_EQ(events, static_cast<DWORD>(EV_RLSD));
  DWORD modem = 0;
  ASSERT_TRUE(GetCommModemStatus(h, &modem));
  EXPECT_EQ(modem, static_cast<DWORD>(MS_RLSD_ON));

  // DTR through the escape functions.
  board.Clear();
  ASSERT_TRUE(EscapeCommFunction(h, SETDTR));
  ASSERT_EQ(board.Count(0, DM_RS232_DTE_SIG), 1u);
  EXPECT_EQ(board.On(0).back().Data[2] & 0x01, 0x01);
  EXPECT_FALSE(EscapeCommFunction(h, 10));

  // Received bytes show in the error record, and purge drops them.
  FromBoard(0, STD_DATA_IND, 0, {'O', 'K', '\r', '\n'});
  COMSTAT st{};
  DWORD errors = 9;
  ASSERT_TRUE(Eventually([&] { return ClearCommError(h, &errors, &st) && st.cbInQue == 4; }));
  EXPECT_EQ(errors, 0u);
  ASSERT_TRUE(PurgeComm(h, PURGE_RXCLEAR | PURGE_RXABORT));
  ASSERT_TRUE(ClearCommError(h, &errors, &st));
  EXPECT_EQ(st.cbInQue, 0u);

  COMMPROP prop{};
  ASSERT_TRUE(GetCommProperties(h, &prop));
  EXPECT_EQ(prop.dwProvSubType, 6u);
  EXPECT_EQ(prop.dwMaxTxQueue, 32768u);
  EXPECT_TRUE(SetupComm(h, 4096, 4096));
  EXPECT_FALSE(SetupComm(h, 4096, 65536));
  EXPECT_TRUE(EventWithText(0xE800000E, "65536 bytes for port COM3 (max=32768)"));

  CloseHandle(ov.hEvent);
  CloseHandle(h);
  ASSERT_TRUE(Eventually([&] { return SessionState(PortOfDevice(pdo->AttachedDevice)) == 0u; }));
  orb::kernel::StopDeviceServer();
}

// A program holds the port open through the device server when its device
// is removed (an uninstall or unplug, on another thread): its waiting read
// ends as the serial driver ends it, every later call on the handle is
// refused as a removed device refuses it, and the handle closes; the port is
// not found any more. The device is freed with the handle: the sanitizer
// build sees any use of it after that.
TEST_F(SerialDevice, APortRemovedUnderItsProgramRefusesItsCallsAndCloses) {
  PDEVICE_OBJECT pdo = nullptr;
  ASSERT_NO_FATAL_FAILURE(ServeCom3(&pdo));
  HANDLE h = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  COMMTIMEOUTS waitForBytes{0, 0, 0, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(h, &waitForBytes));
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char buf[8];
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(h, buf, sizeof buf, nullptr, &ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  std::thread removal([&] { EXPECT_EQ(orb::kernel::RemoveDevice(pdo), STATUS_SUCCESS); });
  removal.join();
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));  // STATUS_DELETE_PENDING
  ResetEvent(ov.hEvent);
  EXPECT_FALSE(WriteFile(h, "AT\r", 3, &n, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  DCB dcb{};
  EXPECT_FALSE(GetCommState(h, &dcb));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(ov.hEvent);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(CreateFileA("\\\\.\\COM3", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  orb::kernel::StopDeviceServer();
}

// A request that passed the device server's check just before the port's
// device was deleted reaches the driver after the deletion: the program's
// handle keeps the device's memory, as the system keeps it for an open
// file. Each kind is refused as a removed device refuses it, and touches
// nothing of the port that went with the device.
TEST_F(SerialDevice, ARequestReachingTheDeletedDeviceIsRefused) {
  PDEVICE_OBJECT pdo = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartCom3(&pdo));
  PDEVICE_OBJECT dev = orb::kernel::ReferenceDevice("\\??\\COM3");  // the handle's hold
  ASSERT_NE(dev, nullptr);
  PFILE_OBJECT f = Open(dev);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(orb::kernel::RemoveDevice(pdo), STATUS_SUCCESS);
  f->FsContext2 = nullptr;  // its device is gone
  ASSERT_TRUE(orb::kernel::DeviceDeleted(dev));
  constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056);
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Io>()> send;
  };
  const Case cases[] = {
      {"read", [&] { return Transfer(dev, f, IRP_MJ_READ, {}, 8); }},
      {"write", [&] { return Transfer(dev, f, IRP_MJ_WRITE, {'A', 'T', '\r'}, 3); }},
      {"control", [&] { return Control(dev, f, 0x1B0050, {}, 4); }},  // the baud rate
      {"flush", [&] { return Transfer(dev, f, IRP_MJ_FLUSH_BUFFERS, {}, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Io> io = c.send();
    EXPECT_EQ(io->returned, kDeletePending);
    ASSERT_TRUE(io->Done());
    EXPECT_EQ(io->iosb.Status, kDeletePending);
    EXPECT_EQ(io->iosb.Information, 0u);
  }
  // The handle's last cleanup and close succeed.
  EXPECT_EQ(Simple(dev, IRP_MJ_CLEANUP, f), STATUS_SUCCESS);
  EXPECT_EQ(Simple(dev, IRP_MJ_CLOSE, f), STATUS_SUCCESS);
  orb::kernel::DereferenceDevice(dev);
}

// ReadFile, WriteFile and FlushFileBuffers on the port through the device
// server: a write reaches the session's data, the board's data is read
// back, each time-out setting ends a read as the driver says, a waiting read
// completes from another thread and ends by CancelIo and by PurgeComm.
TEST_F(SerialDevice, ReadsAndWritesOverTheDeviceServer) {
  PDEVICE_OBJECT pdo = nullptr;
  ASSERT_NO_FATAL_FAILURE(ServeCom3(&pdo));
  HANDLE h = CreateFileA("COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Ends an overlapped call: its count, or -1 when it failed (the last error says why).
  auto finish = [&](BOOL started, DWORD* n) -> long {
    if (!started && GetLastError() != ERROR_IO_PENDING) return -1;
    return GetOverlappedResult(h, &ov, n, TRUE) ? static_cast<long>(*n) : -1;
  };

  const std::string dial = "ATD5551234\r";
  DWORD n = 0;
  EXPECT_EQ(finish(WriteFile(h, dial.data(), static_cast<DWORD>(dial.size()), &n, &ov), &n),
            static_cast<long>(dial.size()));
  EXPECT_TRUE(FlushFileBuffers(h));
  ASSERT_TRUE(Eventually([&] {
    std::string sent;
    for (const Placed& p : board.On(0))
      if (p.Code == STD_DATA_REQ) sent.append(p.Data.begin(), p.Data.end());
    return sent == dial;
  }));

  char buf[16] = {};
  COMMTIMEOUTS at_once{0xFFFFFFFFu, 0, 0, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(h, &at_once));
  EXPECT_EQ(finish(ReadFile(h, buf, sizeof buf, &n, &ov), &n), 0);  // nothing there: at once
  FromBoard(0, STD_DATA_IND, 0, {'O', 'K', '\r', '\n'});
  COMSTAT st{};
  DWORD errors = 0;
  ASSERT_TRUE(Eventually([&] { return ClearCommError(h, &errors, &st) && st.cbInQue == 4; }));
  ASSERT_EQ(finish(ReadFile(h, buf, sizeof buf, &n, &ov), &n), 4);
  EXPECT_EQ(std::string(buf, 4), "OK\r\n");

  // The time-outs that end a read with nothing there: it succeeds empty.
  for (COMMTIMEOUTS t : {COMMTIMEOUTS{0xFFFFFFFFu, 10, 100, 0, 0}, COMMTIMEOUTS{0, 0, 50, 0, 0},
                         COMMTIMEOUTS{20, 1, 2, 0, 0}}) {
    SCOPED_TRACE(t.ReadTotalTimeoutConstant);
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    EXPECT_EQ(finish(ReadFile(h, buf, sizeof buf, &n, &ov), &n), 0);
  }
  // Interval only: the bytes that came, once the line is silent.
  COMMTIMEOUTS interval{20, 0, 0, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(h, &interval));
  EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, &ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  FromBoard(0, STD_DATA_IND, 0, {'R', 'I', 'N', 'G'});
  EXPECT_EQ(finish(FALSE, &n), 4);
  EXPECT_EQ(std::string(buf, 4), "RING");

  // No time-outs: the read waits until it is full, completed from another thread.
  COMMTIMEOUTS none{0, 0, 0, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(h, &none));
  EXPECT_FALSE(ReadFile(h, buf, 8, &n, &ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
  std::thread board_side([] {
    FromBoard(0, STD_DATA_IND, 0, {'C', 'O', 'N'});
    FromBoard(0, STD_DATA_IND, 0, {'N', 'E', 'C', 'T', '\r', '\n'});
  });
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(n, 8u);
  board_side.join();
  EXPECT_EQ(std::string(buf, 8), "CONNECT\r");
  ASSERT_TRUE(SetCommTimeouts(h, &at_once));
  ASSERT_TRUE(Eventually([&] { return ClearCommError(h, &errors, &st) && st.cbInQue == 1; }));
  EXPECT_EQ(finish(ReadFile(h, buf, sizeof buf, &n, &ov), &n), 1);
  EXPECT_EQ(buf[0], '\n');

  // A waiting read ended by CancelIo, then by PurgeComm.
  ASSERT_TRUE(SetCommTimeouts(h, &none));
  EXPECT_FALSE(ReadFile(h, buf, 8, &n, &ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_TRUE(CancelIo(h));
  EXPECT_EQ(finish(FALSE, &n), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_FALSE(ReadFile(h, buf, 8, &n, &ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_TRUE(PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR));
  EXPECT_EQ(finish(FALSE, &n), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));

  CloseHandle(ov.hEvent);
  CloseHandle(h);
  ASSERT_TRUE(Eventually([&] { return SessionState(PortOfDevice(pdo->AttachedDevice)) == 0u; }));
  orb::kernel::StopDeviceServer();
}

// The port's entries in the event log: opened and closed with LogLevel set,
// and a report longer than an entry holds kept by its end.
TEST_F(SerialDevice, PortEntriesInTheEventLog) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Cvnserial\\Parameters\\Global", &k),
            0);
  SetDword(k, "LogLevel", 1);
  RegCloseKey(k);
  LoadSerial();
  profileItems = {9, 1, 0};
  PDEVICE_OBJECT pdo = Child(0, 0, "COM123456789012");
  ASSERT_EQ(orb::kernel::AddDevice(serial, pdo), STATUS_SUCCESS);
  ASSERT_EQ(orb::kernel::StartDevice(pdo), STATUS_SUCCESS);
  PDEVICE_OBJECT dev = pdo->AttachedDevice;
  PFILE_OBJECT f = Open(dev);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(EventWithText(0x6800000B, "COM123456789012"));
  std::string report = "PDM___SERD_DFLT (COM123456789012): DM_DATA_INTERFACE_MODE=SYNC";
  bool cut = false;
  for (const auto& e : orb::kernel::ReadEventLog()) {
    if (e.eventId != 0xA8000010 || e.strings.empty()) continue;
    const std::string& s = e.strings.back();
    cut = s.size() < report.size() && report.compare(report.size() - s.size(), s.size(), s) == 0;
  }
  EXPECT_TRUE(cut);
  EXPECT_EQ(Simple(dev, IRP_MJ_CLEANUP, f), STATUS_SUCCESS);
  EXPECT_EQ(Simple(dev, IRP_MJ_CLOSE, f), STATUS_SUCCESS);
  f->FsContext2 = nullptr;
  EXPECT_TRUE(EventWithText(0x6800000C, "COM123456789012"));
  // The system going down: opens refused from then on.
  EXPECT_EQ(Simple(dev, IRP_MJ_SHUTDOWN, nullptr), STATUS_SUCCESS);
  FILE_OBJECT late{};
  late.DeviceObject = dev;
  EXPECT_EQ(Simple(dev, IRP_MJ_CREATE, &late), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(EventWithText(MSG_SERIAL_ERROR_TEXT, "Attempt to open a Serial Port after system shutdown!"));
}

// The driver's own 10 ms timer runs the port's time-outs: a read with the
// default time-outs ends by itself.
TEST_F(SerialDevice, PeriodicTimerEndsAReadByItsTimeout) {
  PDEVICE_OBJECT pdo = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartCom3(&pdo));
  PDEVICE_OBJECT dev = pdo->AttachedDevice;
  PFILE_OBJECT f = Open(dev);
  ASSERT_NE(f, nullptr);
  auto r = Transfer(dev, f, IRP_MJ_READ, {}, 10);
  ASSERT_EQ(r->returned, STATUS_PENDING);
  ASSERT_TRUE(Eventually([&] { return r->Done(); }));
  EXPECT_EQ(r->iosb.Status, STATUS_TIMEOUT);
  EXPECT_EQ(r->iosb.Information, 0u);
}

// The driver's 10 ms timer is set only while a port has time-outs running:
// a machine whose ports are all closed is not woken for them.
TEST_F(SerialDevice, TheDriversTimerIsSetOnlyWhileAPortHasTimeOutsRunning) {
  // Whether a kernel timer is due within the driver's period.
  auto timerSet = [] { return orb::kernel::NextTimerDue() <= orb::clk::Now() + 10; };
  PDEVICE_OBJECT pdo = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartCom3(&pdo));
  PDEVICE_OBJECT dev = pdo->AttachedDevice;
  EXPECT_TRUE(Eventually([&] { return !timerSet(); })) << "set with no port open";
  PFILE_OBJECT f = Open(dev);
  ASSERT_NE(f, nullptr);
  auto r = Transfer(dev, f, IRP_MJ_READ, {}, 10);
  ASSERT_EQ(r->returned, STATUS_PENDING);
  EXPECT_TRUE(timerSet()) << "a read waits for its time-out";
  ASSERT_TRUE(Eventually([&] { return r->Done(); }));
  EXPECT_EQ(r->iosb.Status, STATUS_TIMEOUT);
  EXPECT_EQ(Simple(dev, IRP_MJ_CLEANUP, f), STATUS_SUCCESS);
  EXPECT_EQ(Simple(dev, IRP_MJ_CLOSE, f), STATUS_SUCCESS);
  f->FsContext2 = nullptr;
  EXPECT_TRUE(Eventually([&] { return !timerSet(); })) << "still set once the port closed";
}

// The 10 ms timer's check for time-outs still running reads the port from
// its slot just as the port's device is removed, and is held there a moment
// before it locks the port: the removal waits for the check to be done with
// the port before it frees it (the sanitizer build sees any use after that).
TEST_F(SerialDevice, ARemovalWaitsForTheTimersCheckThatReadItsPort) {
  PDEVICE_OBJECT pdo = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartCom3(&pdo));
  PDEVICE_OBJECT dev = pdo->AttachedDevice;
  PFILE_OBJECT f = Open(dev);
  ASSERT_NE(f, nullptr);
  // A read that waits for its total time-out keeps the timer running.
  ASSERT_TRUE(Control(dev, f, 0x1B001C, Bytes(20, 0), 0)->Done());
  auto r = Transfer(dev, f, IRP_MJ_READ, {}, 8);
  ASSERT_EQ(r->returned, STATUS_PENDING);
  static std::atomic<int> step;  // 1 armed, 2 holding the check, 3 let go
  static std::atomic<bool> removed, freedUnderTheCheck;
  step = 0;
  removed = freedUnderTheCheck = false;
  detail::SetTimeoutCheckHook([](ULONG slot) {
    int armed = 1;
    if (slot != 0 || !step.compare_exchange_strong(armed, 2)) return;
    // Held until the removal has returned, or a moment when it waits.
    for (int i = 0; i < 200 && !removed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    freedUnderTheCheck = removed.load();
    step = 3;
  });
  step = 1;
  ASSERT_TRUE(Eventually([] { return step.load() >= 2; }));
  EXPECT_EQ(orb::kernel::RemoveDevice(pdo), STATUS_SUCCESS);
  removed = true;
  ASSERT_TRUE(Eventually([] { return step.load() == 3; }));
  detail::SetTimeoutCheckHook(nullptr);
  EXPECT_FALSE(freedUnderTheCheck) << "the port was freed while the check held it";
  f->FsContext2 = nullptr;  // its device is gone
  EXPECT_TRUE(Eventually([&] { return r->Done(); }));
}

}  // namespace
}  // namespace serialtest
