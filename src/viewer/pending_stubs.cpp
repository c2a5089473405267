// TEMPORARY: weak stand-ins until the search, index and hex view land.
#include <cstdint>
#include <string>

#include "hexview/hexview.h"
#include "index/index.h"
#include "linestore/linestore.h"
#include "search/search.h"

__attribute__((weak)) char search_text[SEARCH_TEXT_MAX + 1];
__attribute__((weak)) void search_prompt() {}
__attribute__((weak)) int32_t search_forward(int32_t, const char*) { return -1; }
__attribute__((weak)) int32_t search_backward(int32_t, const char*) { return -1; }
__attribute__((weak)) void write_index(int, const char*) {}
__attribute__((weak)) void read_index(int, const char*) {}
