/*
 * Copies chosen source rows into an output block, picking a copy routine from the layout and the
 * item size. gather_rows first tests whether each row is one contiguous run on both sides. If so,
 * a whole row moves through gather with one fixed-size, word-wise or run-time-size memcpy, and
 * rows further ahead are prefetched. Otherwise items are copied one at a time, row by row, or
 * column by column when the output is not packed. Every path checks each row position against
 * n_rows and returns false on the first bad one.
 */
#include "kernels/gathered_rows.hpp"

#include "kernels/row_access.hpp"

#include <cstdint>
#include <cstring>

namespace dorv::kernels {

namespace {

// `copy(dst, src)` moves one row; the source rows are prefetched ahead.
template <class Copy>
bool gather(const ItemRows& s, const std::ptrdiff_t* rows, const OutRows& out, std::size_t begin,
            std::size_t end, Copy&& copy) {
    // The row kAhead entries further on is prefetched only when its position is in range, so a bad
    // position ahead is not touched until it is reached and checked.
    for (std::size_t i = begin; i < end; ++i) {
        if (i + kAhead < end) {
            const std::ptrdiff_t ahead = rows[i + kAhead];
            if (in_range(ahead, s.n_rows)) __builtin_prefetch(s.data + ahead * s.row_stride);
        }
        const std::ptrdiff_t r = rows[i];
        if (!in_range(r, s.n_rows)) return false;
        // Output rows are indexed by i itself, not i - begin, so separate ranges write disjoint
        // parts of the same output.
        copy(out.row(static_cast<std::ptrdiff_t>(i)), s.data + r * s.row_stride);
    }
    return true;
}

template <std::size_t N>
bool gather_fixed(const ItemRows& s, const std::ptrdiff_t* rows, const OutRows& out,
                  std::size_t begin, std::size_t end) {
    // N is a compile-time constant, so the memcpy size is fixed and can compile to a few plain
    // moves.
    return gather(s, rows, out, begin, end,
                  [](char* dst, const char* src) { std::memcpy(dst, src, N); });
}

// Item by item, `N` bytes each (any size when N is 0), in any strides on
// either side: row by row, or column by column when ByColumn (for outputs in
// Fortran order, whose columns are contiguous).
template <std::size_t N, bool ByColumn>
bool copy_items(const ItemRows& s, const std::ptrdiff_t* rows, const OutRows& out,
                std::size_t begin, std::size_t end) {
    // An N of 0 covers item sizes that match no case in gather_rows; the size then comes from
    // s.item at run time.
    const std::size_t item = N ? N : s.item;
    if constexpr (ByColumn) {
        // All positions are checked before anything is copied, because the column loop below
        // indexes with rows[i] unchecked; on failure nothing is written.
        for (std::size_t i = begin; i < end; ++i)
            if (!in_range(rows[i], s.n_rows)) return false;
        for (std::size_t c = 0; c < s.n_cols; ++c) {
            const char* col = s.data + static_cast<std::ptrdiff_t>(c) * s.col_stride;
            char* dst = out.data + static_cast<std::ptrdiff_t>(c) * out.col_stride;
            for (std::size_t i = begin; i < end; ++i)
                std::memcpy(dst + static_cast<std::ptrdiff_t>(i) * out.row_stride,
                            col + rows[i] * s.row_stride, item);
        }
        return true;
    } else {
        // The row path reuses gather, so it gets the same check and prefetch; each item is placed
        // col_stride apart in the output row.
        return gather(s, rows, out, begin, end, [&s, &out, item](char* dst, const char* src) {
            for (std::size_t c = 0; c < s.n_cols; ++c, dst += out.col_stride)
                std::memcpy(dst, src + static_cast<std::ptrdiff_t>(c) * s.col_stride, item);
        });
    }
}

template <std::size_t N>
bool gather_items(const ItemRows& s, const std::ptrdiff_t* rows, const OutRows& out,
                  std::size_t begin, std::size_t end) {
    // When out.packed(s.item) fails, the output is filled column by column, which walks each
    // output column contiguously.
    if (!out.packed(s.item)) return copy_items<N, true>(s, rows, out, begin, end);
    return copy_items<N, false>(s, rows, out, begin, end);
}

}  // namespace

bool gather_rows(const ItemRows& s, const std::ptrdiff_t* rows, const OutRows& out,
                 std::size_t begin, std::size_t end) {
    const std::size_t width = s.item * s.n_cols;
    // A row is one run only when its items sit side by side in the source (col_stride equal to
    // item) and in the output; a single column is a run already. Three 4-byte items at col_stride
    // 4 give width 12.
    const bool packed = s.n_cols <= 1 ||
                        (s.col_stride == static_cast<std::ptrdiff_t>(s.item) && out.packed(s.item));
    if (packed) {
        // Widths 1, 2, 4, 8 and 16 get a fixed-size copy. Width 24 takes the 8-byte word loop with
        // words = 3, and width 12 takes one memcpy of run-time size.
        switch (width) {
            case 1:
                return gather_fixed<1>(s, rows, out, begin, end);
            case 2:
                return gather_fixed<2>(s, rows, out, begin, end);
            case 4:
                return gather_fixed<4>(s, rows, out, begin, end);
            case 8:
                return gather_fixed<8>(s, rows, out, begin, end);
            case 16:
                return gather_fixed<16>(s, rows, out, begin, end);
            default:
                if (width % 8 == 0)
                    return gather(s, rows, out, begin, end,
                                  [words = width / 8](char* dst, const char* src) {
                                      for (std::size_t w = 0; w < words; ++w)
                                          std::memcpy(dst + 8 * w, src + 8 * w, 8);
                                  });
                return gather(s, rows, out, begin, end, [width](char* dst, const char* src) {
                    std::memcpy(dst, src, width);
                });
        }
    }
    // Strided rows copy item by item, with the item size fixed at compile time when it is one of
    // these.
    switch (s.item) {
        case 1:
            return gather_items<1>(s, rows, out, begin, end);
        case 2:
            return gather_items<2>(s, rows, out, begin, end);
        case 4:
            return gather_items<4>(s, rows, out, begin, end);
        case 8:
            return gather_items<8>(s, rows, out, begin, end);
        case 16:
            return gather_items<16>(s, rows, out, begin, end);
        default:
            return gather_items<0>(s, rows, out, begin, end);
    }
}

}  // namespace dorv::kernels
