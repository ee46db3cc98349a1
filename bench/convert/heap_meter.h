// Heap use of the whole process, counted by wrapping malloc and friends (this benchmark binary only).
#pragma once

#include <cstddef>

namespace convert_bench {

size_t HeapInUse();
size_t HeapPeak();
void ResetHeapPeak();  // peak := bytes in use now

}  // namespace convert_bench
