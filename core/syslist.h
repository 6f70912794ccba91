// The syslist file "syslist" in the EXE folder: for each service asset the
// executable and the other files that belong to it. Core reads it into the
// asset information list (assetinfo.h), from which the software check takes
// a service's files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/net/sysarea/assetinfo.h"

// Builds the syslist's own file record (name "syslist", template the EXE
// folder and "/syslist", flags kAssetFileAnyNode) and its path.
void CoreSysListInit();
// The syslist's path and file record, as CoreSysListInit set them.
const std::string& CoreSysListPath();
const AssetFileRecord& CoreSysListRecord();

// Imports a newer syslist from the file server's overlays folder (software
// update, swupdate.h) and prints the default message of the result: 0 (none
// newer, or updates are off), 8032 when a newer one was imported, or the
// import's failure (8010 when the overlays folder is not there).
int32_t CoreSysListImport();

// Reads the file: 0, or kCoreReadFailed (8015) after its message when the
// file is missing, unreadable, short or has a bad magic (a version other than
// 2 is only reported).
int32_t CoreSLstReadSysList();

// The reading steps on an open file.
int32_t CSLstReadHeader(std::FILE* file, int32_t* count);
int32_t CSLstCreateAssetInfo(std::FILE* file);
int32_t CSLstSkipDlls(std::FILE* file, uint16_t dllCount);
