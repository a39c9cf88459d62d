// Resource ids of the COM port's "Advanced" page.
#pragma once

#define IDD_PORTS_ADVANCED 11000
#define IDC_PORTS_GROUP 1019
#define IDC_PORTS_CALLSETUP 1020
#define IDC_PORTS_TEXT 1021
#define IDI_PORTS_PAGE 3022
#define IDI_PORTS_ADVANCED 3018
#define IDC_PORTS_ICON 1022
