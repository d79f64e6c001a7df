// The dense decompositions of the Eigen library (QR, SVD, Cholesky), for the
// adapters in this folder.
//
// Older Eigen releases, such as the one the RcppEigen package ships, declare
// templates over the SIMD vector types, which GCC reports (hundreds of times
// per file) as ignored attributes; that report says nothing about this code
// and is silenced for these headers only.

#pragma once

#if defined( __GNUC__ )
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
#endif

#include <Eigen/Cholesky>
#include <Eigen/Householder>
#include <Eigen/QR>
#include <Eigen/SVD>

#if defined( __GNUC__ )
#pragma GCC diagnostic pop
#endif
