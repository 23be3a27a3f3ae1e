// The project sets no language standard: C++20 must come with numcore::numcore.
static_assert(__cplusplus >= 202002L, "numcore::numcore does not carry its C++20 requirement");
