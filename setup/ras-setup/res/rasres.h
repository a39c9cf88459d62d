// Resource ids of the RAS support page and its About box.
#pragma once

#define IDD_RAS_ABOUT 11001
#define IDD_RAS_ISDN 11003
#define IDD_RAS_DM 11005

#define IDC_RAS_IDLE 1000
#define IDC_RAS_ADD 1007
#define IDC_RAS_REPLACE 1008
#define IDC_RAS_REMOVE 1010
#define IDC_RAS_NUMBER 1011
#define IDC_RAS_LIST 1012
#define IDC_RAS_NUMBER_LABEL 1013
#define IDC_RAS_LIST_LABEL 1014
#define IDC_RAS_UP 1017
#define IDC_RAS_DOWN 1018
#define IDC_RAS_CALLSETUP 1020
#define IDC_RAS_ADVANCED 1030
#define IDC_RAS_ABOUT 3
#define IDC_RAS_LABEL -1

// The About box's logo (the maker's, as the adapter setup shows it).
#define IDB_RAS_LOGO 2000
#define IDC_RAS_LOGO 1040
