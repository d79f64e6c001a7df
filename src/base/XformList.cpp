#include "base/XformList.h"

#include <cmath>

namespace vexa
{

void
XformList::Add( const Xform::SmartConstPtr& xform, const bool inverse, const double globalScale )
{
  this->m_Entries.push_back( XformListEntry::SmartConstPtr( new XformListEntry( xform, inverse, globalScale ) ) );
}

void
XformList::Append( const XformList& other )
{
  this->m_Entries.insert( this->m_Entries.end(), other.m_Entries.begin(), other.m_Entries.end() );
}

void
XformList::AddToFront( const Xform::SmartConstPtr& xform, const bool inverse, const double globalScale )
{
  this->m_Entries.push_front( XformListEntry::SmartConstPtr( new XformListEntry( xform, inverse, globalScale ) ) );
}

bool
XformList::ApplyInverseEntry( const XformListEntry& entry, SpaceVectorType& v ) const
{
  if ( entry.m_InverseAffine )
  {
    v = entry.m_InverseAffine->Apply( v );
    return true;
  }
  return entry.m_Xform->ApplyInverse( v, v, this->m_InversionAccuracy );
}

bool
XformList::ApplyInPlace( SpaceVectorType& v ) const
{
  for ( const auto& entry : this->m_Entries )
  {
    if ( entry->m_Inverse )
    {
      if ( !this->ApplyInverseEntry( *entry, v ) )
        return false;
    }
    else
    {
      if ( !entry->m_Xform->InDomain( v ) )
        return false;
      v = entry->m_Xform->Apply( v );
    }
  }
  // A result that overflowed (or came from non-finite input) is no mapping:
  // every kind of transformation reports it alike, as a failed point.
  return std::isfinite( v[0] ) && std::isfinite( v[1] ) && std::isfinite( v[2] );
}

bool
XformList::GetJacobian( const SpaceVectorType& v, double& jacobian, const bool correctGlobalScale ) const
{
  SpaceVectorType p = v;
  jacobian = 1.0;

  for ( const auto& entry : this->m_Entries )
  {
    if ( entry->m_Inverse )
    {
      if ( correctGlobalScale )
        jacobian *= entry->m_GlobalScale;
      if ( !this->ApplyInverseEntry( *entry, p ) )
        return false;
      jacobian /= entry->m_Xform->GetJacobianDeterminant( p );
    }
    else
    {
      if ( !entry->m_Xform->InDomain( p ) )
        return false;
      jacobian *= entry->m_Xform->GetJacobianDeterminant( p );
      if ( correctGlobalScale )
        jacobian /= entry->m_GlobalScale;
      p = entry->m_Xform->Apply( p );
    }
  }
  return true;
}

namespace
{

// Whether the point and every element of the matrix are finite, in one test
// rather than twelve branches: a product with zero is zero for a finite
// number and NaN for an infinite or NaN one, so the sum of the products is
// NaN exactly when one of them is not finite.
bool
AllFinite( const XformList::SpaceVectorType& v, const Matrix3x3<double>& m )
{
  double zeros = ( v[0] * 0.0 + v[1] * 0.0 ) + v[2] * 0.0;
  for ( int r = 0; r < 3; ++r )
    zeros += ( m[r][0] * 0.0 + m[r][1] * 0.0 ) + m[r][2] * 0.0;
  return zeros == zeros;
}

} // namespace

bool
XformList::ApplyWithJacobian( SpaceVectorType& v, Matrix3x3<double>& jacobian ) const
{
  // The first entry's Jacobian is the product so far, computed in place; each further one multiplies it.
  bool first = true;
  for ( const auto& entry : this->m_Entries )
  {
    Matrix3x3<double> further;
    Matrix3x3<double>& entryJacobian = first ? jacobian : further;
    if ( entry->m_Inverse )
    {
      if ( !this->ApplyInverseEntry( *entry, v ) )
        return false;
      if ( entry->m_InverseAffine )
        entryJacobian = entry->m_InverseAffine->GetJacobian( v );
      else if ( !entry->m_Xform->GetJacobian( v ).GetClosedFormInverse( entryJacobian ) )
        return false;
    }
    else
    {
      const Xform& xform = *entry->m_Xform;
      if ( !xform.InDomain( v ) )
        return false;
      // One evaluation for both where the kind has it.
      SpaceVectorType value;
      if ( !xform.ApplyWithJacobian( v, value, entryJacobian ) )
      {
        entryJacobian = xform.GetJacobian( v );
        value = xform.Apply( v );
      }
      v = value;
    }
    if ( !first )
      jacobian *= further;
    first = false;
  }
  if ( first )
    jacobian = Matrix3x3<double>::Identity();
  return AllFinite( v, jacobian );
}

bool
XformList::AllAffine() const
{
  for ( const auto& entry : this->m_Entries )
    if ( !entry->IsAffine() )
      return false;
  return true;
}

bool
XformList::GetAffineMatrix( AffineXform::MatrixType& matrix ) const
{
  if ( !this->AllAffine() )
    return false;
  AffineXform::MatrixType product = AffineXform::MatrixType::Identity();
  for ( const auto& entry : this->m_Entries )
  {
    if ( !entry->m_Affine )
      return false;
    product *= entry->m_Inverse ? entry->m_InverseAffine->GetMatrix() : entry->m_Affine->GetMatrix();
  }
  matrix = product;
  return true;
}

XformList
XformList::MakeAllAffine() const
{
  XformList allAffine;
  for ( const auto& entry : this->m_Entries )
    allAffine.m_Entries.push_back( entry->CopyAsAffine() );
  return allAffine;
}

std::string
XformList::GetFixedImagePath() const
{
  const XformListEntry& first = *this->m_Entries.front();
  return first.m_Xform->GetMetaInfo( first.m_Inverse ? "XFORM_MOVING_IMAGE_PATH" : "XFORM_FIXED_IMAGE_PATH", "" );
}

std::string
XformList::GetMovingImagePath() const
{
  const XformListEntry& last = *this->m_Entries.back();
  return last.m_Xform->GetMetaInfo( last.m_Inverse ? "XFORM_FIXED_IMAGE_PATH" : "XFORM_MOVING_IMAGE_PATH", "" );
}

} // namespace vexa
