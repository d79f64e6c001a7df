// The dense decompositions of the Eigen library (QR, LU, SVD, Cholesky), for the
// adapters in this folder.
//
// Older Eigen releases, such as the one the RcppEigen package ships, declare
// templates over the SIMD vector types, which GCC reports as ignored
// attributes; the CMake build turns that report off, the package build leaves
// the compiler's settings to R.

#pragma once

#include <Eigen/Cholesky>
#include <Eigen/Householder>
#include <Eigen/LU>
#include <Eigen/QR>
#include <Eigen/SVD>
