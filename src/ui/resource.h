// Resource and control identifiers of the property page, shared by the .rc script (Windows) and the
// page's code. Only #define lines: the resource compiler reads this file too.
#pragma once

#define IDD_COMN_PROP_PAGE 101
#define IDS_COMN_PROP_TITLE 1

#define IDC_FILE_TYPE 1000
#define IDC_AUDIO_MAX 1001
#define IDC_DESCRIPTION 1002
#define IDC_AUDIO_AVG 1003
#define IDC_VIDEO_MAX 1004
#define IDC_VIDEO_AVG 1005
#define IDC_YEAR 1010
#define IDC_MONTH 1011
#define IDC_DAY 1012
#define IDC_HOUR 1013
#define IDC_MINUTE 1014
#define IDC_SECOND 1015
#define IDC_INTERLEAVE_CONTROL 1016
#define IDC_INTERLEAVE_FULL 1017

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
