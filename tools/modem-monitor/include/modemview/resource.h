// Resource ids of MODEMVIEW: its own icon and row images (ModemVw) and, in
// its resource library MVWenu.dll, its texts, option pages, properties
// dialog and accelerators. Read by the resource scripts and the code.
#pragma once

// The program icon and the connection list's row images
#define IDI_MODEMVIEW 301
#define IDB_ROWS 303

// Dialogs: the options sheet's pages and a connection's properties
#define IDD_TIMER_PAGE 4000
#define IDD_DISPLAY_PAGE 4002
#define IDD_CONNECTION_PROPERTIES 4003

// Accelerators
#define IDR_ACCELERATORS 5000

// The main window's controls
#define IDC_CONNECTIONS 6001
#define IDC_PROPERTIES 6002
#define IDC_OPTIONS 6003
#define IDC_REFRESH 6004
#define IDC_STATUS_BAR 6099

// The Display page's check boxes, one a column
#define IDC_SHOW_MVIP_STREAM 6101
#define IDC_SHOW_MVIP_SLOT 6102
#define IDC_SHOW_MODEM_STREAM 6103
#define IDC_SHOW_MODEM_SLOT 6104
#define IDC_SHOW_ISDN_STREAM 6105
#define IDC_SHOW_ISDN_SLOT 6106
#define IDC_SHOW_ISDN_ADAPTER 6107
#define IDC_SHOW_MODEM_ADAPTER 6108
#define IDC_SHOW_STATUS 6109
#define IDC_SHOW_DURATION 6110
#define IDC_SHOW_DIRECTION 6111
#define IDC_SHOW_LOCAL_NUMBER 6112
#define IDC_SHOW_REMOTE_NUMBER 6113

// The properties dialog's fields, in the order of the connection's record
#define IDC_STATE 6201
#define IDC_DIRECTION 6202
#define IDC_LOCAL_NUMBER 6203
#define IDC_REMOTE_NUMBER 6204
#define IDC_ISDN_ADAPTER 6205
#define IDC_ISDN_STREAM 6206
#define IDC_ISDN_SLOT 6207
#define IDC_MODEM_ADAPTER 6208
#define IDC_MODEM_STREAM 6209
#define IDC_MODEM_SLOT 6210
// The MVIP group: "internal" instead of its four stream and slot items
#define IDC_MVIP_INTERNAL 6211
#define IDC_MVIP_STREAM_LABEL 6212
#define IDC_MVIP_STREAM 6213
#define IDC_MVIP_SLOT_LABEL 6214
#define IDC_MVIP_SLOT 6215
// The Timer page's items
#define IDC_PERIOD_EDIT 6217
#define IDC_PERIOD_UPDOWN 6218
#define IDC_PERIOD_TEXT 6219
// The properties dialog's group boxes
#define IDC_MVIP_GROUP 6220
#define IDC_MODEM_GROUP 6221
#define IDC_ISDN_GROUP 6222

// Texts: the title and the list's column headers
#define IDS_MODEMVIEW_TITLE 7000
#define IDS_COLUMN_CONNECTION 7001
#define IDS_COLUMN_STATUS 7002
#define IDS_COLUMN_DURATION 7003
#define IDS_COLUMN_DIRECTION 7004
#define IDS_COLUMN_LOCAL_NUMBER 7005
#define IDS_COLUMN_REMOTE_NUMBER 7006
#define IDS_COLUMN_ISDN_ADAPTER 7007
#define IDS_COLUMN_MODEM_ADAPTER 7008
#define IDS_COLUMN_MODEM_STREAM 7009
#define IDS_COLUMN_MODEM_SLOT 7010
#define IDS_COLUMN_MVIP_STREAM 7011
#define IDS_COLUMN_MVIP_SLOT 7012
#define IDS_COLUMN_ISDN_STREAM 7013
#define IDS_COLUMN_ISDN_SLOT 7014
// A connection's states, 0 to 6 in this order
#define IDS_STATE_IDLE 7015
#define IDS_STATE_LINE_CONNECTING_BEGIN 7016
#define IDS_STATE_LINE_CONNECTING_END 7017
#define IDS_STATE_INCOMING_SUBMITTING 7018
#define IDS_STATE_CONNECTED 7019
#define IDS_STATE_MODEM_DISCONNECTING 7020
#define IDS_STATE_LINE_DISCONNECTING 7021
// Directions, counts and the buttons
#define IDS_INCOMING 7022
#define IDS_OUTGOING 7023
#define IDS_CONNECTIONS 7024
#define IDS_PROPERTIES_BUTTON 7025
#define IDS_OPTIONS_BUTTON 7026
#define IDS_PROPERTIES_TITLE 7027
#define IDS_FOR 7028
#define IDS_OPTIONS_TITLE 7029
#define IDS_PERIOD_TEXT 7030
#define IDS_PERIOD_RANGE 7031
#define IDS_NO_ADAPTER_DIALOG 7032
#define IDS_TIMER_FAILED 7033
// The status column's short states
#define IDS_WAITING_FOR_CALL 7034
#define IDS_CONNECTING 7035
#define IDS_DISCONNECTING 7036
#define IDS_UNKNOWN_STATUS 7037
#define IDS_DURATION_FORMAT 7038
// The dialog with the adapter
#define IDS_DIALOG_FAILED 7039
#define IDS_BAD_RESPONSE_SIZE 7040
#define IDS_BAD_RESPONSE 7041
#define IDS_CLIENT_ERROR 7042
#define IDS_NO_RESPONSE 7043
#define IDS_POLLING_OFF_TEXT 7044
#define IDS_REFRESH_BUTTON 7045
#define IDS_NO_CONNECTION 7046
#define IDS_ONE_CONNECTION 7047
// The status bar
#define IDS_NEXT_UPDATE 7048
#define IDS_REQUEST_SENT 7049
#define IDS_GETTING_RESPONSE 7050
#define IDS_RESPONSE_COMPLETE 7051
#define IDS_WAITING_FOR_RESPONSE 7052
#define IDS_POLLING_DISABLED 7053
#define IDS_NO_K511 7054
