// Shared state of ORBCORE's driver side.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "nt/orbcore.h"

namespace orb::nt {

enum PowerState : ULONG { kWorking = 1, kSleeping = 4 };

struct AdapterExtension {
  UCHAR isAdapter;  // 1
  UCHAR adapter;
  UCHAR state;
  ULONG power;
  AdapterResources resources;
  PDEVICE_OBJECT physical;
  PDEVICE_OBJECT lower;
  ULONG childCount;
  PDEVICE_OBJECT children[kMaxChildren];
};

struct ChildExtension {
  UCHAR isAdapter;  // 0
  UCHAR adapter;
  UCHAR state;
  ULONG power;
  PDEVICE_OBJECT parent;
  PDEVICE_OBJECT parentPhysical;
  char id[256];
  char description[256];
  ULONG flag;
  ULONG instance;
};

struct Globals {
  PDRIVER_OBJECT driver = nullptr;
  std::string parametersPath;
  std::u16string deviceName, linkName;
  PDEVICE_OBJECT control = nullptr;
  PDEVICE_OBJECT adapters[8] = {};
  bool noPnp = false;
  std::mutex countLock;
  int attached = -1;
  int opens = 0;
  AdapterOps ops{};
};

Globals& G();
// Open, close, plug and play, power and control requests of one adapter run
// one at a time.
std::recursive_mutex& AdapterSerial(ULONG adapter);
void Unload(PDRIVER_OBJECT driver);
NTSTATUS OpenAdapter(ULONG adapter, const AdapterResources& r, const std::vector<UCHAR>* extra);
NTSTATUS AddAdapterDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical);
NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp);
void Reenumerate(ULONG adapter);

}  // namespace orb::nt
