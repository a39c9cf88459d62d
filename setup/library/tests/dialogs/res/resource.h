// Ids of the dialog framework's test resources.
#define IDS_CAPTION 14000
#define IDS_MAXIMUM 15047
#define IDS_MINIMUM 15048
#define IDS_SUBADDRESS 15059
#define IDS_TIP_NAME 16001
#define IDS_TIP_APPLY 16002
#define IDS_ERROR_FORMAT 16003
#define IDS_PORT_ONE 16010
#define IDS_PORT_TWO 16011
#define IDS_PORT_THREE 16012

#define IDD_LINE 200
#define IDC_NAME_LABEL 201
#define IDC_NAME 202
#define IDC_NUMBER 203
#define IDC_APPLY 204
#define IDC_KIND 205
#define IDC_PORTS 206
#define IDC_NOTES 207
#define IDC_ONLINE 208

#define IDD_LISTS 300
#define IDC_LIST 301
#define IDC_HEAD1 302
#define IDC_HEAD2 303
#define IDC_HEAD3 304
#define IDC_BUTTON 305
#define IDC_TOGGLE 306
#define IDC_LOGO 307
#define IDC_TREE 308

#define IDB_PORT 400
#define IDB_LINK 401
#define IDB_UP 402
#define IDB_DOWN 403
#define IDB_LOGO 404

#define HID_DIALOG 5000
#define HID_NAME 5001
#define HID_NUMBER 5002
#define HID_APPLY 5003

#define IDM_LINE 600
#define IDM_RESTART 601
#define IDC_LIST2 309
#define IDC_PLAIN 310
#define IDD_EDITOR 700
