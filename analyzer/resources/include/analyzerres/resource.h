// Resource ids of GT4Scope: its program file's icon and, in its resource
// library ORBSenu.dll, its menus and commands, accelerators, dialogs with
// their controls, and pictures. Read by the resource scripts and the code.
#pragma once

// The program file
#define IDI_GT4SCOPE 1000

// Pictures
#define IDB_TOOLBAR_LINES 2000
#define IDB_TREE_IMAGES 2002
#define IDB_TREE_STATES 2003
#define IDB_TOOLBAR_HOLD 2004

// Menus and accelerators
#define IDR_MAIN_MENU 3000
#define IDR_OBJECT_MENUS 3001
#define IDR_ACCELERATORS 5000

// Commands: the file menu
#define IDM_FILE_OPEN 8001
#define IDM_FILE_CLOSE 8002
#define IDM_FILE_SAVE 8003
#define IDM_FILE_SAVE_AS 8004
#define IDM_FILE_EXIT 8005

// The edit menu and the display's menu
#define IDM_EDIT_COPY 8007
#define IDM_EDIT_SELECT_ALL 8008
#define IDM_EDIT_CLEAR 8009
#define IDM_EDIT_FIND 8010
#define IDM_DISPLAY_PROPERTIES 8037
#define IDM_EDIT_SELECT_RECORD 8051
#define IDM_EDIT_GO_TO 8052

// The view menu
#define IDM_VIEW_TREE 8013
#define IDM_VIEW_TOOLBAR 8014
#define IDM_VIEW_STATUS_BAR 8015
#define IDM_VIEW_REDISPLAY 8018

// The capture menu
#define IDM_CAPTURE_HOLD 8017
#define IDM_CAPTURE_FONT 8019
#define IDM_CAPTURE_ADAPTER 8053

// The tools and help menus
#define IDM_TOOLS_OPTIONS 8045
#define IDM_TOOLS_STATISTICS 8046
#define IDM_HELP_CONTENTS 8047
#define IDM_HELP_ABOUT 8048
#define IDM_HELP_HOST 8049

// The object menus: capture off, the protocols, the watches, properties
#define IDM_OBJECT_PROPERTIES 8020
#define IDM_CAPTURE_OFF 8021
#define IDM_PROTOCOL_ASYNC 8022
#define IDM_PROTOCOL_LAPD_Q931 8023
#define IDM_PROTOCOL_Q931 8024
#define IDM_PROTOCOL_LAPB 8025
#define IDM_PROTOCOL_PPP 8026
#define IDM_PROTOCOL_SDLC_SECONDARY 8028
#define IDM_PROTOCOL_SDLC 8029
#define IDM_PROTOCOL_SDLC_PRIMARY 8030
#define IDM_PROTOCOL_LAPB_128 8031
#define IDM_PROTOCOL_SDLC_128_SECONDARY 8032
#define IDM_PROTOCOL_SDLC_128 8033
#define IDM_PROTOCOL_SDLC_128_PRIMARY 8034
#define IDM_PROTOCOL_FRAME_RELAY 8036
#define IDM_PROTOCOL_QLLC 8050
#define IDM_PROTOCOL_ATM_CELLS 8055
#define IDM_PROTOCOL_ATM_PACKETS 8056
#define IDM_WATCH_DCI 8016
#define IDM_WATCH_ALARMS 8035
#define IDM_WATCH_RS232 8054

// Dialogs and property pages
#define IDD_COLOURS 4001
#define IDD_HOST_INFO 4004
#define IDD_DS1_COLOURS 4005
#define IDD_BUFFER 4007
#define IDD_CAPTURE 4009
#define IDD_FRAME_EDIT 4013
#define IDD_GO_TO 4014
#define IDD_RS232_COLOURS 4016
#define IDD_DCI_COLOURS 4017

// The host information dialog
#define IDC_HOST_ICON 6000
#define IDC_HOST_SYSTEM 6033
#define IDC_HOST_VERSION 6034
#define IDC_HOST_ADAPTER 6035
#define IDC_HOST_COMPUTER 6037

// The go-to dialog
#define IDC_GO_TO_GO 6075
#define IDC_GO_TO_NUMBER 6077
#define IDC_GO_TO_ROW 6078
#define IDC_GO_TO_FRAME 6079
#define IDC_GO_TO_STATUS 6080
#define IDC_GO_TO_HELP 6081

// The frame edit dialog
#define IDC_FRAME_BYTES 6067
#define IDC_FRAME_NUMBER 6068
#define IDC_FRAME_COUNT 6069
#define IDC_FRAME_RESET 6071
#define IDC_FRAME_ADDRESS 6082

// The buffer page of the options
#define IDC_BUFFER_NO_LIMIT 6048
#define IDC_BUFFER_KEEP_FIRST 6051
#define IDC_BUFFER_DROP_OLDEST 6054
#define IDC_BUFFER_SIZE_LABEL 6057
#define IDC_BUFFER_SIZE 6058
#define IDC_BUFFER_SIZE_UNIT 6059
#define IDC_BUFFER_DEFAULTS 6060

// The capture page of the object properties
#define IDC_CAPTURE_BYTES 6025
#define IDC_CAPTURE_ASCII 6027
#define IDC_CAPTURE_EBCDIC 6029

// The colour pages of the object properties
#define IDC_COLOUR_SENT 6021
#define IDC_COLOUR_BACK 6022
#define IDC_COLOUR_FONT 6040
#define IDC_COLOUR_SAMPLE 6041
#define IDC_COLOUR_RECEIVED 6047
#define IDC_COLOUR_DS1_TEXT 6062
#define IDC_COLOUR_DS1_BACK 6063
#define IDC_COLOUR_RS232_TEXT 6084
#define IDC_COLOUR_RS232_BACK 6085
