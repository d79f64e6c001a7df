// vexa::XformSectionWriter: what a transformation is written to, as the kinds
// see it: one member for each kind that has a stored section of its own.
//
// Xform::WriteSection hands a transformation to the member of its own kind,
// so the writer never asks for the class of a transformation; the archive
// writer (io/ClassStreamOutput) implements the members. Only the interface
// lives here: transformations know nothing of files or formats. A kind
// without a section of its own calls no member (its WriteSection returns
// false), and the writer refuses it. A new kind with a section adds a member
// here and overrides WriteSection.

#pragma once

namespace vexa
{

class AffineXform;
class PolynomialXform;
class SplineWarpXform;

class XformSectionWriter
{
public:
  virtual ~XformSectionWriter() = default;

  virtual void PutAffine( const AffineXform& xform ) = 0;

  virtual void PutPolynomial( const PolynomialXform& xform ) = 0;

  virtual void PutSplineWarp( const SplineWarpXform& xform ) = 0;
};

} // namespace vexa
