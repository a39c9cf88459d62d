#include "agenda/configure.h"

#include "agenda/agenda.h"
#include "agenda/callmgr.h"
#include "agenda/ports.h"
#include "agenda/store.h"
#include "agenda/wan.h"
#include "win32/error.h"

BOOL CFGConfigureCard(const CFG_CONFIGURE* context, CARD_SLOT* slot) {
  const CFG_CARD_TYPE* type = CFGCardType(slot->TypeIndex);
  const bool modems = slot->TypeIndex != 0 && type && (type->Desc.Flags & CFG_CAP_MODEMS);
  const char* device = context->DeviceInstance ? context->DeviceInstance : "";
  if (modems) {
    if (context->Upgrade) {
      CFGSyncChildFlag(device, slot, 0);
    } else if (!context->SameDevice) {
      if (!CFGSyncChildFlag(device, slot, 1)) slot->HRes.ComPorts = 0;
      if (slot->HRes.ComPorts > slot->HRes.DigitalModems) {
        slot->HRes.ComPorts = slot->HRes.DigitalModems;
        slot->Changed = 1;
        CFGSyncChildFlag(device, slot, 0);
      }
    }
    if (slot->Changed) CFGWriteCardKey(slot);
  }
  slot->Card.Running = CFGControlDevice(context->Slot, CFG_CHECK_ADAPTER, nullptr) ? 1 : 0;
  if (!CFGConfigureCardPorts(context, slot)) return FALSE;
  if ((modems && slot->HRes.DigitalModems > 0) || slot->HRes.ShareOnMvip)
    AGDInstallCallMgrObjects(context->Owner, context->Slot);
  if (!slot->Card.Running) return TRUE;
  return AGDLoadAll(context->Owner, context->Slot);
}

BOOL CFGConfigureCardPorts(const CFG_CONFIGURE* context, CARD_SLOT* slot) {
  GT4_HANDLE client = AGDOpenClient();
  if (!client) {
    DWORD error = GetLastError();
    AGDMessage(context->Owner, 14000, 15039, AGD_ICON_STOP, error);
    SetLastError(error);
    return FALSE;
  }
  PPFLoadCard(slot, TRUE, FALSE);
  if (slot->Card.Running) PPFRefreshSerial(slot);
  if (context->Upgrade) {
    // Computed from the port profiles even when the adapter has no WAN
    // values yet to bring in step, and written as a whole.
    WAN_ENDPOINT_DESC desc{};
    WANReadCardEndpoints(slot->DriverKey, &desc);
    if (desc.Ports != 0 && desc.Total != 0) WANWriteAdapterValues(slot->DriverKey, &desc);
  }
  PPFSaveCard(context->Owner, client, slot);
  AGDCloseClient(client);
  return TRUE;
}
