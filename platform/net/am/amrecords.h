// The item records of the asset manager's data types, as the asset-manager
// console sends them in requests and reads them in replies: their sizes,
// their fields, and one little-endian codec for every end (the console, the
// stand-in asset manager). Numbers are 32-bit little-endian; names are MStr
// texts of 16-bit units, zero-filled; 8-bit texts are zero-filled bytes.
#pragma once

#include <cstdint>

// The asset manager's data types.
inline constexpr int32_t kAmTypeQuit = 1;
inline constexpr int32_t kAmTypeHelp = 2;
inline constexpr int32_t kAmTypeConfig = 3;
inline constexpr int32_t kAmTypeVendor = 4;
inline constexpr int32_t kAmTypeAsset = 5;
inline constexpr int32_t kAmTypeExeList = 6;
inline constexpr int32_t kAmTypeDllList = 7;
inline constexpr int32_t kAmTypeDAsciiParm = 8;
inline constexpr int32_t kAmTypeDMlParm = 9;
inline constexpr int32_t kAmTypeCnstAsset = 10;
inline constexpr int32_t kAmTypeNode = 12;
inline constexpr int32_t kAmTypeDetails = 13;
inline constexpr int32_t kAmTypeAsciiParm = 14;
inline constexpr int32_t kAmTypeMlParm = 15;
inline constexpr int32_t kAmTypeUser = 20;

// Record sizes.
inline constexpr uint32_t kAmConfigRecBytes = 12;
inline constexpr uint32_t kAmVendorRecBytes = 916;
inline constexpr uint32_t kAmAssetRecBytes = 152;
inline constexpr uint32_t kAmFileRecBytes = 1455;
inline constexpr uint32_t kAmParmRecBytes = 520;
inline constexpr uint32_t kAmMlParmRecBytes = 1032;
inline constexpr uint32_t kAmCnstRecBytes = 12;
inline constexpr uint32_t kAmNodeRecBytes = 294;
inline constexpr uint32_t kAmUserRecBytes = 264;
inline constexpr uint32_t kAmDetailRecBytes = 192;
