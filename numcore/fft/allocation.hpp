#pragma once
// Heap arrays of 32-bit ints and doubles in one, two and three dimensions.
//
// A multi-dimensional array is one contiguous element block plus pointer
// tables, so a[i][j] (or a[i][j][k]) indexes it and a[0] (a[0][0]) is the whole
// block in row-major order, ready for code that wants a flat array.
//   2D: row table of n1 pointers, entry i -> block element i*n2.
//   3D: top table of n1 pointers -> middle table of n1*n2 pointers, middle
//       entry r -> block element r*n3.
// Heap requests are made in the order: tables first (outer to inner), element
// block last. Elements are not initialised.
//
// Running out of memory is fatal: the failing routine writes
// "Allocation Failure!\n" to standard error and ends the process with exit
// status 1, so a caller never sees a null handle. A handle must be given back
// by the release routine of its own shape and element type; release gives back
// the element block first, then the tables (inner to outer).

namespace numcore {

int* allocate_int_1d(int n);
double* allocate_double_1d(int n);
int** allocate_int_2d(int n1, int n2);
double** allocate_double_2d(int n1, int n2);
int*** allocate_int_3d(int n1, int n2, int n3);
double*** allocate_double_3d(int n1, int n2, int n3);

void release_int_1d(int* a);
void release_double_1d(double* a);
void release_int_2d(int** a);
void release_double_2d(double** a);
void release_int_3d(int*** a);
void release_double_3d(double*** a);

} // namespace numcore
