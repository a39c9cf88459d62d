// Resource ids of ORBSET: templates, controls, menus, images and strings
// (also read by the resource script).
#pragma once

// Templates and controls.
#define IDD_ORB_MAIN 11001
#define IDD_ORB_ADAPTER 11002
#define IDD_ORB_ABOUT 11008
#define IDD_ORB_LINE 11015
#define IDC_MAIN_TREE 256
#define IDC_MAIN_TREE_LABEL 247
#define IDC_MAIN_MODULES 262
#define IDC_MAIN_MODULES_LABEL 263
#define IDC_MAIN_LED 214
#define IDC_MAIN_PROPERTIES 260
#define IDC_MAIN_PROTOCOL 265
#define IDC_MAIN_NEW 172
#define IDC_MAIN_LOAD 170
#define IDC_MAIN_ABOUT 253
#define IDC_MAIN_HELP 9
// The applet's own controls (hidden when the window is a property page):
// the adapter chosen, and OK, Cancel and Apply.
#define IDC_MAIN_ADAPTER_LABEL 280
#define IDC_MAIN_ADAPTER 281
#define IDC_MAIN_APPLY 282
// Menu items.
#define IDM_MAIN_ADD 124
#define IDM_MAIN_REMOVE 126
#define IDM_MAIN_CALL_SETUP 327
#define IDM_MAIN_LINE 264
#define IDM_MAIN_HELP_MODULES 512
#define IDM_MAIN_HELP_TREE 514
#define IDR_MAIN_TREE_MENU 16000
#define IDR_MAIN_MODULE_MENU 16001
// The adapter dialog.
#define IDC_ADAPTER_SERIAL 320
#define IDC_ADAPTER_MODEMS 101
#define IDC_ADAPTER_COM 316
#define IDC_ADAPTER_COM_SPIN 317
#define IDC_ADAPTER_MVIP 312
#define IDC_ADAPTER_MODEL 263
#define IDC_ADAPTER_CALL_SETUP 327
// The line selection.
#define IDC_LINE_LEASED 334
#define IDC_LINE_PRI 335
#define IDC_LINE_SHOW 331
// The About box.
#define IDC_ABOUT_ICON 163
#define IDC_ABOUT_LOGO 126
#define IDC_ABOUT_VERSION 101
#define IDC_ABOUT_CORE 103
// Images.
#define IDB_ORB_TREE 2015
#define IDB_ORB_MODULE_STATES 2019
#define IDB_ORB_LOGO 2000

// Strings of the library.
#define IDS_ORB_MODEMS 14001
#define IDS_ORB_NOT_CONFIGURED 14002
#define IDS_ORB_ADAPTER_TITLE 14003
#define IDS_ORB_NO_EDITOR 14040
#define IDS_ORB_SWITCH_CHANGED 14054
#define IDS_ORB_LOAD_WARNING 14421
#define IDS_ORB_NO_SERIAL 14422
#define IDS_ORB_UPDATE_FAILED 15003
