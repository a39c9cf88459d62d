// Resource ids of the Call Setup.
#pragma once

#define IDD_CALLSETUP 11001
#define IDD_PAGE_DM 11002
#define IDD_PAGE_ISDN 11003
#define IDD_CS_PROGRESS 11004

// The menu of the library (not shown by the dialog)
#define IDM_CS_MENU 16000
#define IDM_CS_WHATS_THIS 512

// The row pictures, in this order: cards (running on the MVIP bus, running,
// stopped on the bus, stopped, not configured); the call manager (running,
// stopped); the headings of the ISDN RAS, digital-modem RAS and serial
// services (running, stopped); BRI and PRI ports, the modems, a COM port;
// the same four and the call manager with their stack lost.
#define IDB_CS_ROWS 2001
#define IDB_CS_ROW_COUNT 22

// The main dialog
#define IDC_CS_OK 1002
#define IDC_CS_LIST 1005
#define IDC_CS_MARK0 1008
#define IDC_CS_MARK1 1010
#define IDC_CS_MARK2 1011
#define IDC_CS_MARK3 1012
#define IDC_CS_MARK4 1013
#define IDC_CS_MARK5 1014
#define IDC_CS_MARK6 1016
#define IDC_CS_FRAME 1017
#define IDC_CS_NUMBERS_WIDTH 1018
#define IDC_CS_PORTNAME_WIDTH 1019
#define IDC_CS_CHANNEL_HEADER 1021
#define IDC_CS_NUMBER_HEADER 1022
#define IDC_CS_HELP 9

// The pages
#define IDC_PAGE_INIT 1021
#define IDC_PAGE_SPEECH 1022
#define IDC_PAGE_AUDIO 1023
#define IDC_PAGE_64K 1024
#define IDC_PAGE_56K 1025
#define IDC_PAGE_NUMBERS 1028

// The progress of the call manager's restart
#define IDC_PROGRESS_TEXT 160
#define IDC_PROGRESS_BAR 247
#define IDC_PROGRESS_ICON 248

#define IDC_STATIC_LABEL -1
