#pragma once

// The point loops of the transformation benchmarks: every point of an array goes through the Xform
// interface, as in the routine's point loop, and the counter "time_per_point" gives the time per
// point.

#include "base/Xform.h"
#include "base/XformList.h"
#include "numerics/Matrix3x3.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace vexa
{

namespace bench
{

using Point = Xform::SpaceVectorType;

// Points spread uniformly over [-100, 100]³, from a fixed seed.
inline std::vector<Point>
RandomPoints( const size_t count )
{
  std::mt19937 random( 1 );
  std::uniform_real_distribution<double> coordinate( -100, 100 );
  std::vector<Point> points( count );
  for ( Point& p : points )
    for ( double& c : p )
      c = coordinate( random );
  return points;
}

// The grid direction of the oriented benchmarks: a rotation by 0.35 rad
// about the axis (0.3, -0.5, 0.8), normalised.
inline Matrix3x3<double>
ObliqueDirection()
{
  const double norm = std::sqrt( 0.09 + 0.25 + 0.64 );
  const double u[3] = { 0.3 / norm, -0.5 / norm, 0.8 / norm };
  const double c = std::cos( 0.35 ), s = std::sin( 0.35 );
  const double values[9] = { c + u[0] * u[0] * ( 1 - c ),        u[0] * u[1] * ( 1 - c ) - u[2] * s,
                             u[0] * u[2] * ( 1 - c ) + u[1] * s, u[1] * u[0] * ( 1 - c ) + u[2] * s,
                             c + u[1] * u[1] * ( 1 - c ),        u[1] * u[2] * ( 1 - c ) - u[0] * s,
                             u[2] * u[0] * ( 1 - c ) - u[1] * s, u[2] * u[1] * ( 1 - c ) + u[0] * s,
                             c + u[2] * u[2] * ( 1 - c ) };
  return Matrix3x3<double>( values );
}

inline void
CountPoints( benchmark::State& state, const size_t pointsPerIteration )
{
  const double points = static_cast<double>( state.iterations() ) * pointsPerIteration;
  state.SetItemsProcessed( static_cast<int64_t>( points ) );
  state.counters["time_per_point"] = benchmark::Counter( points, benchmark::Counter::kIsRate | benchmark::Counter::kInvert );
}

// Forward mapping of every input point.
inline void
ApplyLoop( benchmark::State& state, const Xform& xform, const std::vector<Point>& input )
{
  std::vector<Point> output( input.size() );
  for ( auto _ : state )
  {
    for ( size_t i = 0; i < input.size(); ++i )
      output[i] = xform.Apply( input[i] );
    benchmark::DoNotOptimize( output.data() );
    benchmark::ClobberMemory();
  }
  CountPoints( state, input.size() );
}

// Value and Jacobian of every input point from the kind's one evaluation of both.
inline void
ApplyWithJacobianLoop( benchmark::State& state, const Xform& xform, const std::vector<Point>& input )
{
  std::vector<Point> output( input.size() );
  std::vector<Matrix3x3<double>> jacobians( input.size() );
  for ( auto _ : state )
  {
    for ( size_t i = 0; i < input.size(); ++i )
      xform.ApplyWithJacobian( input[i], output[i], jacobians[i] );
    benchmark::DoNotOptimize( output.data() );
    benchmark::DoNotOptimize( jacobians.data() );
    benchmark::ClobberMemory();
  }
  CountPoints( state, input.size() );
}

// Every input point mapped through a chain with the chain's Jacobian matrix, as the Jacobian
// routine maps each point; the counter "failures" counts the points the chain could not map.
inline void
ChainJacobianLoop( benchmark::State& state, const XformList& chain, const std::vector<Point>& input )
{
  std::vector<Point> output( input.size() );
  std::vector<Matrix3x3<double>> jacobians( input.size() );
  long failures = 0;
  for ( auto _ : state )
  {
    for ( size_t i = 0; i < input.size(); ++i )
    {
      output[i] = input[i];
      failures += !chain.ApplyWithJacobian( output[i], jacobians[i] );
    }
    benchmark::DoNotOptimize( output.data() );
    benchmark::DoNotOptimize( jacobians.data() );
    benchmark::ClobberMemory();
  }
  CountPoints( state, input.size() );
  state.counters["failures"] = static_cast<double>( failures );
}

// Inverse mapping of every target at the given accuracy; the counter "failures" counts the targets
// that were not inverted.
inline void
ApplyInverseLoop( benchmark::State& state, const Xform& xform, const std::vector<Point>& targets, const double accuracy )
{
  std::vector<Point> output( targets.size() );
  long failures = 0;
  for ( auto _ : state )
  {
    for ( size_t i = 0; i < targets.size(); ++i )
      failures += !xform.ApplyInverse( targets[i], output[i], accuracy );
    benchmark::DoNotOptimize( output.data() );
    benchmark::ClobberMemory();
  }
  CountPoints( state, targets.size() );
  state.counters["failures"] = static_cast<double>( failures );
}

} // namespace bench

} // namespace vexa
