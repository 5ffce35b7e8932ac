// The identifiers of the type library pro_dorva, of its class dorva and of the interfaces the
// class answers to, with the library's version: what a client needs to name the class and the
// interface it activates, without the type library's data or the server's code. remote/ and the
// client include it; it includes only the object model's GUID. Constants: any thread may read
// them.
#pragma once

#include <cstdint>

#include "platform/com/guid.h"

namespace pro_dorva_TLB {

// The type library's version; the class and the interface carry the same.
inline constexpr std::uint16_t kMajorVersion = 1;
inline constexpr std::uint16_t kMinorVersion = 0;

// {89F90985-7531-4A22-87A6-327629E22A3F}
inline constexpr com::GUID LIBID_pro_dorva = {
    0x89F90985, 0x7531, 0x4A22, {0x87, 0xA6, 0x32, 0x76, 0x29, 0xE2, 0x2A, 0x3F}};
// {B08C206C-4F07-49AA-B8AB-17806B3895B4}
inline constexpr com::GUID IID_Idorva = {
    0xB08C206C, 0x4F07, 0x49AA, {0xB8, 0xAB, 0x17, 0x80, 0x6B, 0x38, 0x95, 0xB4}};
// {8DE4B621-7E76-4F82-9DDF-44C24D6D850D}
inline constexpr com::GUID CLASS_dorva = {
    0x8DE4B621, 0x7E76, 0x4F82, {0x9D, 0xDF, 0x44, 0xC2, 0x4D, 0x6D, 0x85, 0x0D}};
// {1AEFCC20-7A24-11D2-98B0-C69BEB4B5B6D}, from the imported library midas.dll.
inline constexpr com::GUID IID_IAppServer = {
    0x1AEFCC20, 0x7A24, 0x11D2, {0x98, 0xB0, 0xC6, 0x9B, 0xEB, 0x4B, 0x5B, 0x6D}};

// The library midas.dll that supplies IAppServer: LIBID, version 1.0.
// {83F57D68-CA9A-11D2-9088-00C04FA35CFA}
inline constexpr com::GUID LIBID_Midas = {
    0x83F57D68, 0xCA9A, 0x11D2, {0x90, 0x88, 0x00, 0xC0, 0x4F, 0xA3, 0x5C, 0xFA}};

}  // namespace pro_dorva_TLB
