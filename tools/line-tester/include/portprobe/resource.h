// Resource ids of PORTPROBE: its own pictures and icon (PortProbe) and, in
// its resource library PortPenu.dll, its texts and dialogs with their
// controls. Read by the resource scripts and the code.
#pragma once

// The panel's animations and the program icon
#define IDB_PORTPROBE_LOOPBACK 301
#define IDB_PORTPROBE_PATTERN 302
#define IDB_PORTPROBE_NORMAL 303
#define IDI_PORTPROBE 304

// Dialogs
#define IDD_PORTPROBE_TEST 4000
#define IDD_PORTPROBE_OPTIONS 4001

// The options dialog's controls
#define IDC_LINE_LOOPBACK 6000
#define IDC_PAYLOAD_LOOPBACK 6001
#define IDC_LOCAL_TIMING 6002
#define IDC_LOOP_TIMING 6003
// Both dialogs' help button
#define IDC_PORTPROBE_HELP 6004
// The test dialog's controls: the three choices in this order, each with its
// explanation below it
#define IDC_OPTIONS 6005
#define IDC_LOOP_BACK 6006
#define IDC_SEND_PATTERN 6007
#define IDC_NORMAL 6008
#define IDC_LOOP_BACK_TEXT 6009
#define IDC_SEND_PATTERN_TEXT 6010
#define IDC_NORMAL_TEXT 6011

// Texts
#define IDS_PORTPROBE_TITLE 7000
#define IDS_TEST_BUTTON 7001
#define IDS_PORT_VARIABLE_UNREADABLE 7002
#define IDS_PORT_LOOPS_BACK 7003
#define IDS_TEST_TITLE 7004
#define IDS_TEST_PATTERN_BOX 7005
#define IDS_PATTERN_RECEIVED 7006
#define IDS_PORT_NORMAL 7007
#define IDS_STOP_RUNNING_TEST 7008
#define IDS_OPTIONS_TITLE 7009
#define IDS_NO_PATTERN 7010
#define IDS_PATTERN_LOST 7013
#define IDS_WAITING_FOR_PATTERN 7014
#define IDS_NO_T1E1_ADAPTER 7015
