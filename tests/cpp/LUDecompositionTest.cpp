/*
 * Tests LUDecomposition: a square system that needs row pivoting is solved, ReciprocalCondition
 * separates regular from singular matrices, and a non-square matrix or a right-hand side of the
 * wrong length raises an Exception with a fixed message.
 */
#include "numerics/LUDecomposition.h"

#include "system/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vexa::LUDecomposition;
using vexa::Matrix2D;

namespace
{

Matrix2D<double>
MakeMatrix( const std::vector<std::vector<double>>& rows )
{
  // The column count comes from the first row; an empty list gives a 0 by 0 matrix.
  Matrix2D<double> matrix( rows.size(), rows.empty() ? 0 : rows[0].size() );
  for ( size_t i = 0; i < rows.size(); ++i )
    for ( size_t j = 0; j < rows[i].size(); ++j )
      matrix[i][j] = rows[i][j];
  return matrix;
}

} // namespace

TEST( LUDecompositionTest, SolvesASystemThatNeedsPivoting )
{
  // A zero in the first pivot position; x = (1, -2, 3).
  const LUDecomposition lu( MakeMatrix( { { 0, 2, 1 }, { 4, 1, -1 }, { 2, -3, 5 } } ) );
  // Check: 0 - 4 + 3 = -1, 4 - 2 - 3 = -1 and 2 + 6 + 15 = 23.
  const std::vector<double> x = lu.Solve( { -1, -1, 23 } );
  ASSERT_EQ( 3u, x.size() );
  EXPECT_NEAR( 1.0, x[0], 1e-14 );
  EXPECT_NEAR( -2.0, x[1], 1e-14 );
  EXPECT_NEAR( 3.0, x[2], 1e-14 );
  EXPECT_GT( lu.ReciprocalCondition(), 0.05 );
}

TEST( LUDecompositionTest, ReciprocalConditionTellsSingularFromRegular )
{
  // Each case bounds rcond from both sides, so a singular matrix must give a value at or near zero
  // and the identity exactly 1.
  const struct
  {
    std::vector<std::vector<double>> rows;
    double lowest, highest;
  } cases[] = {
    { { { 1, 0 }, { 0, 1 } }, 1.0, 1.0 },
    { { { 1, 0 }, { 0, 1e-20 } }, 0.0, 1e-19 },
    // A zero column, which the elimination leaves be.
    { { { 1, 0, 2 }, { 3, 0, 1 }, { 2, 0, 5 } }, 0.0, 0.0 },
    // Two equal rows.
    { { { 1, 2, 3 }, { 4, 5, 6 }, { 1, 2, 3 } }, 0.0, 1e-15 },
  };
  for ( const auto& c : cases )
  {
    // Constructing the decomposition must not throw on a singular matrix; the singularity shows
    // only in rcond.
    const double rcond = LUDecomposition( MakeMatrix( c.rows ) ).ReciprocalCondition();
    EXPECT_GE( rcond, c.lowest );
    EXPECT_LE( rcond, c.highest );
  }
}

TEST( LUDecompositionTest, RefusesArgumentsOfTheWrongShape )
{
  try
  {
    // A 2 by 3 matrix is refused when the decomposition is constructed.
    LUDecomposition( MakeMatrix( { { 1, 2, 3 }, { 4, 5, 6 } } ) );
    ADD_FAILURE() << "not refused";
  }
  catch ( const vexa::Exception& ex )
  {
    EXPECT_EQ( std::string( "LUDecomposition: the matrix is not square" ), ex.what() );
  }
  const LUDecomposition lu( MakeMatrix( { { 2, 0 }, { 0, 2 } } ) );
  try
  {
    // Three values for a 2 by 2 system.
    lu.Solve( { 1, 2, 3 } );
    ADD_FAILURE() << "not refused";
  }
  catch ( const vexa::Exception& ex )
  {
    EXPECT_EQ( std::string( "LUDecomposition::Solve: the right-hand side does not have a value per row" ), ex.what() );
  }
}
