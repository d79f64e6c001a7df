// vexa::TypedArrayFunction: a value mapping applied to every element of an
// array (TypedArray::ApplyFunctionObject).
//
// The call operator maps one element value (as double) to its new value; the
// array converts the result back to its element type. It must not keep state
// that depends on the order of calls.

#pragma once

namespace vexa
{

class TypedArrayFunction
{
public:
  virtual ~TypedArrayFunction() = default;

  virtual double operator()( const double value ) const = 0;
};

} // namespace vexa
