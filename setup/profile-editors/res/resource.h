// Templates of the profile editors (their controls are numbered in the
// scripts as the editors' code names them).
#pragma once

#define IDD_PRF_PPP 11008
#define IDD_PRF_X25_CALL 11009
#define IDD_PRF_X25_PACKET 11010
#define IDD_PRF_X25_FRAME 11011
#define IDD_PRF_X32 11012
#define IDD_PRF_ISDN_PORT_PRI 11013
#define IDD_PRF_LS 11014
#define IDD_PRF_ISDN 11015
#define IDD_PRF_LS_PORT 11017
#define IDD_PRF_FR 11018
#define IDD_PRF_FR_CIRCUIT 11019
#define IDD_PRF_DM_PORT 11022
#define IDD_PRF_DS1 11020
#define IDD_PRF_ATM_PORT 11023
#define IDD_PRF_DDS_PORT 11024
#define IDD_PRF_DDS 11025
#define IDD_PRF_ISDN_PORT_BRI 11026

#define IDC_PRF_STATIC -1
