// Resource ids of PORTGAUGE: its own icon and indicator cells (PortGaug) and,
// in its resource library PortGenu.dll, its texts. Read by the resource
// scripts and the code.
#pragma once

// The program icon and the indicator cells
#define IDI_PORTGAUGE 301
#define IDB_LEDS 305

// The CSU's state
#define IDS_CSU_DISABLED 7000
#define IDS_CSU_ENABLED 7001
// The group boxes
#define IDS_ALARMS 7002
#define IDS_ERRORS 7003
#define IDS_LOOPBACK 7004
#define IDS_STATISTICS 7005
// The statistics' rows and the uptime's form
#define IDS_UPTIME 7006
#define IDS_UNAVAILABLE_SECONDS 7007
#define IDS_ERRORED_SECONDS 7008
#define IDS_SEVERELY_ERRORED_SECONDS 7009
#define IDS_UPTIME_FORMAT 7010
#define IDS_CSU 7011
// The indicators' labels: the alarms, the errors and the loopbacks
#define IDS_LOS 7012
#define IDS_LOF 7013
#define IDS_AIS 7014
#define IDS_RAI 7015
#define IDS_BPV 7016
#define IDS_PCV 7017
#define IDS_CS 7018
#define IDS_PAYLOAD 7019
#define IDS_LINE 7020

// Tool tips: an alarm's (LOS to RAI in this order), an error's (BPV to CS in
// this order) and a loopback's (payload, line)
#define IDS_LOS_TIP 7103
#define IDS_LOF_TIP 7104
#define IDS_AIS_TIP 7105
#define IDS_RAI_TIP 7106
#define IDS_BPV_TIP 7107
#define IDS_PCV_TIP 7108
#define IDS_CS_TIP 7109
#define IDS_PAYLOAD_TIP 7110
#define IDS_LINE_TIP 7111
#define IDS_LOOPBACK_TIP 7112
#define IDS_ALARMS_TIP 7113
#define IDS_ERRORS_TIP 7114
#define IDS_STATISTICS_TIP 7115
// The facility data link's kinds
#define IDS_FDL_OTHER 7116
#define IDS_FDL_ANSI 7117
#define IDS_FDL_ATT 7118
#define IDS_NO_FDL 7119
#define IDS_FDL 7120
#define IDS_UPTIME_TIP 7121
// The line type and its framings (other, ESF to E1-CRC-MF in this order)
#define IDS_LINE_TYPE 7122
#define IDS_FRAMING_OTHER 7123
#define IDS_FRAMING_ESF 7124
#define IDS_FRAMING_D4 7125
#define IDS_FRAMING_E1 7126
#define IDS_FRAMING_E1_CRC 7127
#define IDS_FRAMING_E1_MF 7128
#define IDS_FRAMING_E1_CRC_MF 7129
#define IDS_CSU_TIP 7130

// The program's messages
#define IDS_CSU_UNREADABLE 7200
#define IDS_PORTGAUGE_TITLE 7201
#define IDS_NO_T1E1_ADAPTER 7202
