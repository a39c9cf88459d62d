// Resource ids of the adapter setup's firmware and restart windows.
#pragma once

// Dialogs
#define IDD_PROGRESS 11004
#define IDD_GATEWAY_ACTIVE 11007
#define IDD_FIRMWARE_SOURCE 11009
#define IDD_FIRMWARE_CONFIRM 11010

// The progress dialog
#define IDC_PROGRESS_TEXT 160
#define IDC_PROGRESS_BAR 247
#define IDC_PROGRESS_ICON 248

// The source dialog
#define IDC_SOURCE_CANDIDATES 289
#define IDC_SOURCE_DIRECTORY 290
#define IDC_SOURCE_BROWSE 291
#define IDC_SOURCE_MODEL 292
#define IDC_SOURCE_OK 296

// The confirmation dialog
#define IDC_CONFIRM_PATH 211
#define IDC_CONFIRM_LED 214
#define IDC_CONFIRM_MODULES 262
#define IDC_CONFIRM_NO 298
#define IDC_CONFIRM_YES 299

// Labels of the dialogs
#define IDC_STATIC_LABEL -1

// The animation of the firmware tasks
#define IDI_ANIMATION 3003

// States of a firmware image and of its modules (small icons)
#define IDI_STATE_RUNNING 3008
#define IDI_STATE_NOT_IMAGE 3009
#define IDI_STATE_FAILED 3010
#define IDI_STATE_STOPPED 3011
#define IDI_STATE_CHANGED 3023
