// Matrix::TIntMatrix and Matrix::TPointerMatrix.

#include "Matrix.h"

#include <cstdlib>

namespace Matrix {

namespace {

// Allocates rows zero-filled row arrays of columns cells; on any failure
// frees what was made and leaves cells null.
template <typename T>
void AllocateCells(T**& cells, int rows, int columns) {
  // Cleared first, so that each early return leaves the caller with null.
  cells = nullptr;
  if (rows <= 0 || columns <= 0) return;
  T** made = static_cast<T**>(std::calloc(static_cast<std::size_t>(rows), sizeof(T*)));
  if (!made) return;
  for (int r = 0; r < rows; ++r) {
    made[r] = static_cast<T*>(std::calloc(static_cast<std::size_t>(columns), sizeof(T)));
    if (!made[r]) {
      // Only the rows before r exist: a failure at row 2 frees rows 0 and 1.
      for (int k = 0; k < r; ++k) std::free(made[k]);
      std::free(made);
      return;
    }
  }
  cells = made;
}

// Needs the row count used for the allocation; null is accepted.
template <typename T>
void FreeCells(T** cells, int rows) {
  if (!cells) return;
  for (int r = 0; r < rows; ++r) std::free(cells[r]);
  std::free(cells);
}

}  // namespace

TIntMatrix::TIntMatrix(int rows, int columns) {
  AllocateCells(cells_, rows, columns);
  // The dimensions stay 0 unless the storage exists, so the range checks in GetItem and SetItem
  // also keep them off a null cells_.
  if (cells_) {
    rows_ = rows;
    columns_ = columns;
  }
}

TIntMatrix::~TIntMatrix() { FreeCells(cells_, rows_); }

int TIntMatrix::GetItem(int row, int column) const {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return 0;
  return cells_[row][column];
}

void TIntMatrix::SetItem(int row, int column, int value) {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return;
  cells_[row][column] = value;
}

// calloc leaves the pointer cells all-bits-zero, which is null here.
TPointerMatrix::TPointerMatrix(int rows, int columns) {
  AllocateCells(cells_, rows, columns);
  if (cells_) {
    rows_ = rows;
    columns_ = columns;
  }
}

// Frees the row arrays only, not the objects the cells point to.
TPointerMatrix::~TPointerMatrix() { FreeCells(cells_, rows_); }

// A null result can mean an empty cell or a position outside the matrix.
void* TPointerMatrix::GetItem(int row, int column) const {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return nullptr;
  return cells_[row][column];
}

// Replacing a pointer does not free the object it named before.
void TPointerMatrix::SetItem(int row, int column, void* value) {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return;
  cells_[row][column] = value;
}

}  // namespace Matrix
