// Dense two-dimensional arrays used by proximity ranking. Cells outside the
// matrix read as 0 (null) and ignore writes.
#pragma once

namespace Matrix {

class TIntMatrix {
 public:
  // Zero-filled; a matrix with a non-positive dimension (or whose storage
  // failed) has no cells.
  TIntMatrix(int rows, int columns);
  ~TIntMatrix();
  TIntMatrix(const TIntMatrix&) = delete;
  TIntMatrix& operator=(const TIntMatrix&) = delete;

  int GetRows() const { return rows_; }
  int GetColumns() const { return columns_; }
  int GetItem(int row, int column) const;
  void SetItem(int row, int column, int value);

 private:
  int columns_ = 0;
  int rows_ = 0;
  int** cells_ = nullptr;
};

// The same with untyped pointers, null-filled; the objects are not owned.
class TPointerMatrix {
 public:
  TPointerMatrix(int rows, int columns);
  ~TPointerMatrix();
  TPointerMatrix(const TPointerMatrix&) = delete;
  TPointerMatrix& operator=(const TPointerMatrix&) = delete;

  int GetRows() const { return rows_; }
  int GetColumns() const { return columns_; }
  void* GetItem(int row, int column) const;
  void SetItem(int row, int column, void* value);

 private:
  int columns_ = 0;
  int rows_ = 0;
  void*** cells_ = nullptr;
};

}  // namespace Matrix
