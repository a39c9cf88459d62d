// Resource ids of the monitor shell: its texts, the images of the adapter
// list and its dialogs with their controls, which every monitor program's
// resource library holds (res/monitor_enu.rc). Read by the resource script
// and the code.
#pragma once

// The images of the adapter list
#define IDB_MON_ADAPTERS 12000

// Dialogs
#define IDD_MON_ABOUT 14000
#define IDD_MON_SELECT_ADAPTER 14001
#define IDD_MON_PRIM_PROPERTIES 14002

// The about dialog's controls: the program's icon, file name, version,
// copyright and description, then the adapter in use in its group
#define IDC_MON_ABOUT_ICON 16000
#define IDC_MON_ABOUT_FILE 16001
#define IDC_MON_ABOUT_VERSION 16002
#define IDC_MON_ABOUT_COPYRIGHT 16003
#define IDC_MON_ABOUT_DESCRIPTION 16004
#define IDC_MON_ABOUT_ADAPTER_NAME 16005
#define IDC_MON_ABOUT_ADAPTER_TYPE 16006
#define IDC_MON_ABOUT_ADAPTER_GROUP 16007
#define IDC_MON_ABOUT_NAME_LABEL 16008
#define IDC_MON_ABOUT_TYPE_LABEL 16009

// The adapter selection dialog's list and prompt
#define IDC_MON_ADAPTER_LIST 16020
#define IDC_MON_ADAPTER_PROMPT 16021

// The primitive properties dialog's fields: code, reference, information,
// the two control fields, the data, and how numbers are shown
#define IDC_MON_PRIM_CODE 16021
#define IDC_MON_PRIM_REFERENCE 16022
#define IDC_MON_PRIM_INFO 16023
#define IDC_MON_PRIM_HEXADECIMAL 16024
#define IDC_MON_PRIM_DECIMAL 16025
#define IDC_MON_PRIM_CONTROL_2 16026
#define IDC_MON_PRIM_CONTROL_1 16027
#define IDC_MON_PRIM_DATA 16028

// Texts: opening the adapter and talking with it
#define IDS_MON_NO_DRIVER 17001
#define IDS_MON_NO_EVENT 17002
#define IDS_MON_DIALOG_FAILED 17003
#define IDS_MON_CAUSE 17004
#define IDS_MON_REVIEW_INSTALLATION 17005
#define IDS_MON_NO_ADAPTER 17006
// The system menu's items
#define IDS_MON_ALWAYS_VISIBLE 17007
#define IDS_MON_MINIMIZE 17008
#define IDS_MON_USE_TOOLTIPS 17009
#define IDS_MON_ABOUT 17011
#define IDS_MON_SELECT_ADAPTER 17023
#define IDS_MON_HELP 17032
// The adapter's state and its answers
#define IDS_MON_ADAPTER_RESET 17012
#define IDS_MON_CAUSE_AND_ARGUMENT 17013
#define IDS_MON_NO_ADAPTER_TYPE 17014
#define IDS_MON_WAIT_FAILED 17015
#define IDS_MON_INVALID_ADAPTER_INDEX 17016
#define IDS_MON_REQUEST_REJECTED 17017
#define IDS_MON_ADAPTER_INACTIVE 17018
#define IDS_MON_NO_RESPONSE 17019
#define IDS_MON_NOT_AVAILABLE 17020
#define IDS_MON_CHECK_MICROCODE 17021
#define IDS_MON_REQUESTS_PENDING 17022
// The adapter list's columns
#define IDS_MON_COLUMN_NAME 17024
#define IDS_MON_COLUMN_INDEX 17025
#define IDS_MON_COLUMN_DEVICE_ID 17026
#define IDS_MON_COLUMN_SERIAL 17035
// More of the adapter's answers
#define IDS_MON_TYPE_UNREADABLE 17027
#define IDS_MON_OPEN_FAILED 17028
#define IDS_MON_SUPERVISION_FAILED 17029
#define IDS_MON_UNKNOWN_INFORMATION 17030
#define IDS_MON_BAD_DATA_LENGTH 17031
#define IDS_MON_INVALID_ADAPTER 17033
#define IDS_MON_INACTIVE_ADAPTER 17034
