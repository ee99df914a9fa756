#pragma once
// The product constants of the DUCTOR TQ7 updater (UTF-8).
namespace YQ::DTQ7Product {

inline constexpr char kDeviceName[] = "DUCTOR TQ7";
inline constexpr char kApplicationName[] = "DTQ7 Updater";
inline constexpr char kApplicationTitle[] = "DUCTOR TQ7 UPDATER";
inline constexpr char kYearNotice[] = "\u00a9 2026";
inline constexpr char kProgramVersion[] = "4.2.0-alpha.4";

}  // namespace YQ::DTQ7Product
