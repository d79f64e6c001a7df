/*
 * Builds the immutable entry of a chain. The constructor derives the affine view and its exact
 * inverse once. It prepares a numeric inverse only when the entry is inverse and no affine inverse
 * was made. CopyAsAffine reuses the constructor on the affine part and turns a singular matrix
 * into an exit.
 */
#include "base/XformListEntry.h"

#include "system/ExitException.h"

namespace vexa
{

namespace
{

// Null for a non-affine transformation; for an affine one the inverse is made whatever the entry's
// direction.
const AffineXform*
MakeInverseIfAffine( const AffineXform* affine )
{
  return affine ? affine->MakeInverse() : nullptr;
}

} // namespace

// m_InverseAffine is initialised from m_Affine, which works because members are initialised in
// declaration order and m_Affine is declared first.
XformListEntry::XformListEntry( const Xform::SmartConstPtr& xform, const bool inverse, const double globalScale )
  : m_Xform( xform ),
    m_Affine( xform ? xform->AsAffine() : nullptr ),
    m_InverseAffine( MakeInverseIfAffine( m_Affine ) ),
    m_Inverse( inverse ),
    m_GlobalScale( globalScale )
{
  // What the numeric inverse reads is built here, before any point loop, so
  // that the loop only reads the transformation.
  if ( inverse && xform && !this->m_InverseAffine )
    xform->PrepareInverse();
}

XformListEntry::SmartConstPtr
XformListEntry::CopyAsAffine() const
{
  try
  {
    Xform::SmartConstPtr affine = this->m_Xform;
    // An entry that already has an exact affine inverse keeps its own transformation, and a null
    // transformation stays null.
    if ( affine && !this->m_InverseAffine )
      affine = affine->MakeAffinePart();
    return SmartConstPtr( new XformListEntry( affine, this->m_Inverse, this->m_GlobalScale ) );
  }
  catch ( const FixedSquareMatrix<4, double>::SingularMatrixException& )
  {
    throw ExitException( 1,
                         "singular matrix encountered in vexa::XformListEntry::CopyAsAffine() - this should not be happening!" );
  }
}

} // namespace vexa
