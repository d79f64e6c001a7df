/*
 * Implements the control-point grid of a deformation transform, whose parameter array holds three
 * consecutive coordinates per control point, with x index fastest, then y, then z. InitGrid sets
 * the domain and dimensions, allocates 3·N parameters and calls Update, which derives the array
 * strides to neighbouring points. Other methods convert between grid indices, flat offsets and
 * parameter positions. An optional initial affine transform is kept alongside, and ConcatAffine
 * and ReplaceInitialAffine rewrite every control point so the two stay consistent. A lazily
 * created bit vector marks active parameters, and the derivative methods perturb the parameter
 * array in place and then restore it.
 */
#include "base/WarpXform.h"

#include "image/LandmarkPairList.h"
#include "image/UniformVolume.h"

#include <cassert>
#include <cmath>
#include <string>

namespace vexa
{

// A grid is valid when each axis has at least 4 control points and a positive, finite extent; a
// NaN extent fails the negated test.
bool
WarpXform::IsValidGrid( const SpaceVectorType& domain, const IndexType& dims )
{
  for ( int axis = 0; axis < 3; ++axis )
  {
    if ( dims[axis] < 4 )
      return false;
    if ( !( domain[axis] > 0 ) || !std::isfinite( domain[axis] ) )
      return false;
  }
  return true;
}

WarpXform::WarpXform()
  : m_Dims( IndexType::Filled( 0 ) ),
    m_Domain( SpaceVectorType::Filled( 0 ) ),
    m_Spacing( SpaceVectorType::Filled( 0 ) ),
    m_Offset( SpaceVectorType::Filled( 0 ) ),
    m_NumberOfControlPoints( 0 ),
    m_InverseSpacing( SpaceVectorType::Filled( 0 ) ),
    m_IgnoreEdge( 0 ),
    m_FastMode( false ),
    m_GlobalScaling( 1.0 ),
    m_NextI( 0 ),
    m_NextJ( 0 ),
    m_NextIJ( 0 ),
    m_NextK( 0 ),
    m_NextIK( 0 ),
    m_NextJK( 0 ),
    m_NextIJK( 0 )
{
}

WarpXform::~WarpXform() = default;

Xform::SmartConstPtr
WarpXform::MakeAffinePart() const
{
  // Prefers the stored initial affine transform and falls back to the base class when none is set.
  if ( this->m_InitialAffineXform )
    return this->m_InitialAffineXform;
  return Xform::MakeAffinePart();
}

bool
WarpXform::InDomain( const SpaceVectorType& v ) const
{
  // Written as negated "inside" tests so that NaN is outside.
  for ( int axis = 0; axis < 3; ++axis )
    if ( !( ( v[axis] >= 0 ) && ( v[axis] <= this->m_Domain[axis] ) ) )
      return false;
  // Both bounds are inclusive, so points exactly on 0 or on the domain edge count as inside.
  return true;
}

void
WarpXform::ProjectToDomain( SpaceVectorType& v ) const
{
  for ( int axis = 0; axis < 3; ++axis )
  {
    // The upper clamp runs first, then the negated lower test, which also sends NaN to 0.
    if ( v[axis] > this->m_Domain[axis] )
      v[axis] = this->m_Domain[axis];
    if ( !( v[axis] > 0 ) )
      v[axis] = 0;
  }
}

double
WarpXform::GetParamStep( const size_t idx, const SpaceVectorType&, const double mmStep ) const
{
  // Inactive parameters get a zero step, so optimizers leave them unchanged.
  if ( this->m_ActiveFlags && !( *this->m_ActiveFlags )[idx] )
    return 0;

  // Parameter index to grid index: with dims 5x6x7, idx 100 is control point 33, giving i=3, j=0,
  // k=1.
  const size_t controlPoint = idx / 3;
  const unsigned short i = static_cast<unsigned short>( controlPoint % this->m_Dims[0] );
  const unsigned short j = static_cast<unsigned short>( ( controlPoint / this->m_Dims[0] ) % this->m_Dims[1] );
  const unsigned short k = static_cast<unsigned short>( controlPoint / ( this->m_Dims[0] * this->m_Dims[1] ) );

  // Unsigned comparisons: with an edge wider than half the grid the upper
  // bound wraps and every control point is excluded.
  const unsigned int edge = this->m_IgnoreEdge;
  // With edge 1 and 5 points on x, only i in 1..3 keeps its step.
  if ( ( i < edge ) || ( i >= this->m_Dims[0] - edge ) )
    return 0;
  if ( ( j < edge ) || ( j >= this->m_Dims[1] - edge ) )
    return 0;
  if ( ( k < edge ) || ( k >= this->m_Dims[2] - edge ) )
    return 0;

  // The position argument is not used, so the step is the same everywhere in space.
  return mmStep;
}

void
WarpXform::InitGrid( const SpaceVectorType& domain, const IndexType& dims )
{
  // The precondition is checked by assert only, so builds without asserts accept any grid.
  assert( IsValidGrid( domain, dims ) );

  this->m_Domain = domain;
  this->m_Dims = dims;
  this->m_Offset = SpaceVectorType::Filled( 0 );
  // Casting to size_t before multiplying keeps the product from overflowing int.
  this->m_NumberOfControlPoints = static_cast<size_t>( dims[0] ) * dims[1] * dims[2];
  this->AllocateParameterVector( 3 * this->m_NumberOfControlPoints );
  // The strides depend on the new dimensions, so they must be recomputed after every grid change.
  this->Update( false );
}

Region<3, int>
WarpXform::GetAllControlPointsRegion() const
{
  return Region<3, int>( IndexType::Filled( 0 ), this->m_Dims );
}

Region<3, int>
WarpXform::GetInsideControlPointsRegion() const
{
  return this->GetAllControlPointsRegion();
}

void
WarpXform::Update( const bool )
{
  // Strides in doubles to the neighbours of a control point: with dims 5x6, NextJ=15, NextK=90 and
  // NextIJK=108.
  this->m_NextI = 3;
  this->m_NextJ = this->m_NextI * this->m_Dims[0];
  this->m_NextIJ = this->m_NextJ + this->m_NextI;
  this->m_NextK = this->m_NextJ * this->m_Dims[1];
  this->m_NextIK = this->m_NextK + this->m_NextI;
  this->m_NextJK = this->m_NextK + this->m_NextJ;
  this->m_NextIJK = this->m_NextJK + this->m_NextI;
}

void
WarpXform::GetDerivativeLandmarksMSD( double& lowerMSD, double& upperMSD, const LandmarkPairList& ll, const unsigned int idx,
                                      const double step )
{
  // Both outputs stay 0 for an empty landmark list, which also avoids dividing by zero below.
  lowerMSD = upperMSD = 0;
  if ( ll.empty() )
    return;

  const auto sumOfSquaredErrors = [this, &ll]()
  {
    double sum = 0;
    for ( const LandmarkPair& pair : ll )
      sum += ( this->Apply( pair.GetLocation() ) - pair.GetTargetLocation() ).SumOfSquares();
    return sum;
  };

  // Central difference: the parameter is set to value+step, then value−step, and restored exactly
  // afterwards, so the method mutates the transform temporarily and cannot be const.
  const double value = this->m_Parameters[idx];
  this->m_Parameters[idx] = value + step;
  upperMSD = sumOfSquaredErrors();
  this->m_Parameters[idx] = value - step;
  lowerMSD = sumOfSquaredErrors();
  this->m_Parameters[idx] = value;

  // Dividing by the landmark count turns summed squared errors into mean squared distances.
  lowerMSD /= ll.size();
  upperMSD /= ll.size();
}

double
WarpXform::GetInverseConsistencyError( const WarpXform* inverse, const UniformVolume* volume,
                                       const Region<3, long long>* voi ) const
{
  // A null region of interest means the whole image grid.
  const Region<3, long long> region = voi ? *voi : volume->GetWholeImageRegion();

  double sum = 0;
  size_t count = 0;
  // To() is exclusive on each axis.
  for ( long long k = region.From()[2]; k < region.To()[2]; ++k )
    for ( long long j = region.From()[1]; j < region.To()[1]; ++j )
      for ( long long i = region.From()[0]; i < region.To()[0]; ++i )
      {
        const SpaceVectorType x = volume->GetGridLocation( i, j, k );
        const SpaceVectorType y = this->Apply( x );
        // Points mapped outside the inverse's domain are skipped, so the mean covers only the
        // pixels counted here.
        if ( inverse->InDomain( y ) )
        {
          sum += ( inverse->Apply( y ) - x ).RootSumOfSquares();
          ++count;
        }
      }
  // Returns 0 when no pixel maps into the inverse's domain.
  return count ? sum / count : 0.0;
}

void
WarpXform::GetDerivativeInverseConsistencyError( double& lower, double& upper, const WarpXform* inverse,
                                                 const UniformVolume* volume, const Region<3, long long>* voi,
                                                 const unsigned int idx, const double step )
{
  // The callable re-evaluates the mean inverse-consistency error with whatever parameter values
  // are current when it is called.
  this->ParameterStepDifferences( lower, upper, idx, step,
                                  [&]() { return this->GetInverseConsistencyError( inverse, volume, voi ); } );
}

WarpXform::SpaceVectorType
WarpXform::GetOriginalControlPointPosition( const double x, const double y, const double z ) const
{
  SpaceVectorType v;
  // Undeformed position is index·spacing + offset; fractional indices work, e.g. spacing 10 and
  // offset 0 give 25 for x=2.5.
  v[0] = x * this->m_Spacing[0] + this->m_Offset[0];
  v[1] = y * this->m_Spacing[1] + this->m_Offset[1];
  v[2] = z * this->m_Spacing[2] + this->m_Offset[2];
  return v;
}

WarpXform::SpaceVectorType
WarpXform::GetOriginalControlPointPositionByOffset( const size_t offset ) const
{
  // Splits a flat control-point offset with x fastest, the same order GetParamStep uses.
  const size_t dimsX = this->m_Dims[0];
  const size_t dimsY = this->m_Dims[1];
  return this->GetOriginalControlPointPosition( static_cast<double>( offset % dimsX ),
                                                static_cast<double>( ( offset / dimsX ) % dimsY ),
                                                static_cast<double>( offset / ( dimsX * dimsY ) ) );
}

WarpXform::SpaceVectorType
WarpXform::GetShiftedControlPointPosition( const int i, const int j, const int k ) const
{
  // Flat offset is i + (k·dimY + j)·dimX; casting k to size_t keeps the product from overflowing
  // int.
  return this->GetShiftedControlPointPositionByOffset( i + ( static_cast<size_t>( k ) * this->m_Dims[1] + j ) * this->m_Dims[0] );
}

WarpXform::SpaceVectorType
WarpXform::GetShiftedControlPointPositionByOffset( const size_t offset ) const
{
  // Reads the three consecutive parameters starting at 3·offset.
  return SpaceVectorType( this->m_Parameters + 3 * offset );
}

void
WarpXform::SetShiftedControlPointPosition( const SpaceVectorType& v, const int i, const int j, const int k )
{
  this->SetShiftedControlPointPositionByOffset( v, i + ( static_cast<size_t>( k ) * this->m_Dims[1] + j ) * this->m_Dims[0] );
}

void
WarpXform::SetShiftedControlPointPositionByOffset( const SpaceVectorType& v, const size_t offset )
{
  for ( int dim = 0; dim < 3; ++dim )
    this->m_Parameters[3 * offset + dim] = v[dim];
}

void
WarpXform::ConcatAffine( const AffineXform* affineXform )
{
  // Control points hold mapped positions, so each one is passed through the affine transform.
  for ( size_t n = 0; n < this->m_NumberOfControlPoints; ++n )
    this->SetShiftedControlPointPositionByOffset( affineXform->Apply( this->GetShiftedControlPointPositionByOffset( n ) ), n );

  // The initial transformation may be shared with a chain or a reader: change a copy of it.
  // Without one, the deformation started from the identity.
  if ( !this->m_InitialAffineXform )
    this->m_InitialAffineXform = AffineXform::SmartPtr( new AffineXform );
  else if ( this->m_InitialAffineXform.GetReferenceCount() > 1 )
    this->m_InitialAffineXform = this->m_InitialAffineXform->Clone();

  // Composing the new affine into the initial transform keeps it describing the same mapping as
  // the control points; the global scaling is cached from the result.
  this->m_InitialAffineXform->Concat( *affineXform );
  this->m_GlobalScaling = this->m_InitialAffineXform->GetGlobalScaling();
}

void
WarpXform::ReplaceInitialAffine( const AffineXform* newAffineXform )
{
  // Control points are grid positions mapped by the initial transformation plus
  // deformation, so the change undoes the old one first and then applies the new.
  Matrix4x4<double> change = Matrix4x4<double>::Identity();
  // The change matrix is the inverse of the old initial transform combined with the new one; with
  // no old transform it starts at identity, and with no new one it only undoes the old.
  if ( this->m_InitialAffineXform )
    change = AffineXform::SmartPtr( this->m_InitialAffineXform->MakeInverse() )->GetMatrix();
  if ( newAffineXform )
    change = change * newAffineXform->GetMatrix();

  for ( size_t n = 0; n < this->m_NumberOfControlPoints; ++n )
  {
    SpaceVectorType q = this->GetShiftedControlPointPositionByOffset( n );
    this->SetShiftedControlPointPositionByOffset( q *= change, n );
  }

  // Stores its own copy of the new transform, or an identity when none is given, and copies the
  // two image path entries from the warp so the affine keeps them.
  this->m_InitialAffineXform = AffineXform::SmartPtr( newAffineXform ? newAffineXform->CloneVirtual() : new AffineXform );
  this->m_InitialAffineXform->CopyMetaInfo( *this, "XFORM_FIXED_IMAGE_PATH" );
  this->m_InitialAffineXform->CopyMetaInfo( *this, "XFORM_MOVING_IMAGE_PATH" );
  this->m_GlobalScaling = this->m_InitialAffineXform->GetGlobalScaling();
}

bool
WarpXform::GetParameterActive( const size_t idx ) const
{
  // Without a flag vector every parameter counts as active.
  return !this->m_ActiveFlags || ( *this->m_ActiveFlags )[idx];
}

BitVector&
WarpXform::ActiveFlags()
{
  // Flags are created on first use with every parameter active.
  if ( !this->m_ActiveFlags )
    this->m_ActiveFlags = SmartPointer<BitVector>( new BitVector( this->ParamVectorDim(), true ) );
  return *this->m_ActiveFlags;
}

void
WarpXform::SetParametersActive()
{
  this->ActiveFlags().Set();
}

void
WarpXform::SetParametersActive( const int axis, const bool active )
{
  BitVector& flags = this->ActiveFlags();
  // Stepping by 3 selects one coordinate of every control point; axis 0, 1, 2 means x, y, z.
  for ( size_t idx = static_cast<size_t>( axis ); idx < this->ParamVectorDim(); idx += 3 )
    flags.Set( idx, active );
}

void
WarpXform::SetParametersActive( const char* axes )
{
  // Naming axes selects exactly those: new flags start all inactive here.
  if ( !this->m_ActiveFlags )
    this->m_ActiveFlags = SmartPointer<BitVector>( new BitVector( this->ParamVectorDim(), false ) );

  // A null string leaves flags as they are; flags that already existed are not cleared, so earlier
  // active parameters stay active.
  if ( !axes )
    return;

  const std::string names( axes );
  if ( names.find_first_of( "xX" ) != std::string::npos )
    this->SetParametersActive( 0, true );
  if ( names.find_first_of( "yY" ) != std::string::npos )
    this->SetParametersActive( 1, true );
  if ( names.find_first_of( "zZ" ) != std::string::npos )
    this->SetParametersActive( 2, true );
}

void
WarpXform::SetParametersActive( const Region<3, long long>& )
{
  // The region is ignored; this call only ensures the flag vector exists.
  this->ActiveFlags();
}

void
WarpXform::SetParameterActive( const size_t idx, const bool active )
{
  this->ActiveFlags().Set( idx, active );
}

void
WarpXform::SetParameterInactive( const size_t idx )
{
  this->ActiveFlags().Reset( idx );
}

void
WarpXform::DeleteParameterActiveFlags()
{
  // With the flags dropped, GetParameterActive reports every parameter as active again.
  this->m_ActiveFlags = SmartPointer<BitVector>::Null();
}

void
WarpXform::GetDomainIndexRange( SpaceVectorType& first, SpaceVectorType& last ) const
{
  for ( int axis = 0; axis < 3; ++axis )
  {
    // Inverts index·spacing + offset at positions 0 and the domain extent to get the fractional
    // index range the domain covers.
    first[axis] = -this->m_Offset[axis] / this->m_Spacing[axis];
    last[axis] = ( this->m_Domain[axis] - this->m_Offset[axis] ) / this->m_Spacing[axis];
  }
}

Xform::Description
WarpXform::Describe( const bool determinants ) const
{
  SpaceVectorType first, last;
  this->GetDomainIndexRange( first, last );
  // The callback maps grid indices to undeformed positions for the description.
  return this->DescribeGrid( "B-spline deformation", determinants, this->m_Dims, this->m_Spacing, first, last,
                             [this]( const SpaceVectorType& index )
                             { return this->GetOriginalControlPointPosition( index[0], index[1], index[2] ); } );
}

} // namespace vexa
