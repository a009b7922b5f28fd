// The pair editor's title: the caption of each of its message boxes.
#pragma once

namespace kestrand::quandrel {

inline constexpr char kProgramTitle[] = "quandrel";

}  // namespace kestrand::quandrel
