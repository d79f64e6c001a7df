/*
 * Reads the registration stored in a studylist directory: study names from its "studylist"
 * archive, then the reference index and the transformations from its "registration" archive. Read
 * does these steps in order. A failure to open the second archive leaves the names set and the
 * transformations null. Clear resets names, flag, index and transformations, and the destructor
 * calls it. The directory constructor discards Read's result, so its caller can only tell success
 * from the getters.
 */
#include "io/TypedStreamStudylist.h"

#include "io/ClassStreamInput.h"
#include "io/files/StrUtility.h"
#include "system/Console.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vexa
{

namespace
{

// A string from the archive reader, released with free.
struct FreeDeleter
{
  void operator()( char* text ) const { free( text ); }
};
using MallocString = std::unique_ptr<char, FreeDeleter>;

} // namespace

TypedStreamStudylist::TypedStreamStudylist()
  : m_HasStudyPaths( false ),
    m_ReferenceStudyIndex( 0 )
{
}

TypedStreamStudylist::TypedStreamStudylist( const std::string& directory )
  : TypedStreamStudylist()
{
  this->Read( directory );
}

TypedStreamStudylist::~TypedStreamStudylist()
{
  this->Clear();
}

void
TypedStreamStudylist::Clear()
{
  // Names are emptied and the flag dropped, so GetStudyPath gives null again.
  for ( std::string& studyPath : this->m_StudyPath )
    studyPath.clear();
  this->m_HasStudyPaths = false;
  this->m_ReferenceStudyIndex = 0;
  this->m_AffineXform = SmartPointer<AffineXform>();
  this->m_WarpXform = SmartPointer<WarpXform>();
}

bool
TypedStreamStudylist::Read( const std::string& directory )
{
  // Transformations from an earlier read are dropped first, so a failed read never leaves stale
  // ones behind.
  this->m_AffineXform = SmartPointer<AffineXform>();
  this->m_WarpXform = SmartPointer<WarpXform>();

  const std::string studylistPath = directory + "/studylist";
  ClassStreamInput studylist( studylistPath );
  if ( !studylist.IsValid() )
  {
    StdErr.printf( "Could not open studylist archive %s.\n", studylistPath.c_str() );
    return false;
  }

  // The two "source" sections (a "studylist" summary section may stand before them).
  for ( std::string& studyPath : this->m_StudyPath )
  {
    // When no further "source" section is found, ReadString is not called and the name falls back
    // to "<unknown>".
    const MallocString name( studylist.Seek( "source", true ) ? studylist.ReadString( "studyname", "<unknown>", false )
                                                                : nullptr );
    studyPath = name ? name.get() : "<unknown>";
  }
  // Set even when both names are "<unknown>". ReadStudylist relies on this to tell whether the
  // first or the second archive failed to open.
  this->m_HasStudyPaths = true;
  studylist.Close();

  const std::string registrationPath = directory + "/registration";
  ClassStreamInput registration( registrationPath );
  if ( !registration.IsValid() )
  {
    StdErr.printf( "Could not open studylist archive %s.\n", registrationPath.c_str() );
    return false;
  }

  registration.Seek( "registration", true );
  const MallocString referenceStudy( registration.ReadString( "reference_study", nullptr, false ) );
  // Any reference name other than the first study's gives 1. For example, names {"b", "a"} with
  // reference "a" give index 1.
  this->m_ReferenceStudyIndex = ( StrCmp( referenceStudy.get(), this->m_StudyPath[0].c_str() ) == 0 ) ? 0 : 1;

  // Older archives name the floating study "model_study" and store the
  // transformation from reference to model the other way round.
  bool olderArchive = false;
  MallocString floatingStudy( registration.ReadString( "floating_study", nullptr, false ) );
  if ( !floatingStudy )
  {
    // The old key is tried only when the new one is absent, and only its presence marks the
    // archive as older.
    floatingStudy.reset( registration.ReadString( "model_study", nullptr, false ) );
    if ( floatingStudy )
      olderArchive = true;
    else
      StdErr.printf( "WARNING: Studylist %s/registration apparently has neither new 'floating_study' nor old "
                     "'model_study' entry\n",
                     directory.c_str() );
  }
  // The key searches may have run to the end of the section.
  registration.Begin();
  registration >> this->m_AffineXform;

  const auto annotate = [&]( Xform& xform )
  {
    if ( referenceStudy )
      xform.SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", referenceStudy.get() );
    if ( floatingStudy )
      xform.SetMetaInfo( "XFORM_MOVING_IMAGE_PATH", floatingStudy.get() );
  };

  if ( this->m_AffineXform )
  {
    // Paths are attached before any inversion.
    annotate( *this->m_AffineXform );
    if ( olderArchive )
      this->m_AffineXform = SmartPointer<AffineXform>( this->m_AffineXform->MakeInverse() );
  }

  // Read after the affine transformation from the same stream; it stays null when the section
  // holds no deformation.
  registration >> this->m_WarpXform;
  if ( this->m_WarpXform )
    annotate( *this->m_WarpXform );

  registration.Close();
  // True even when neither transformation was read; ReadStudylist checks the getters and throws
  // then.
  return true;
}

} // namespace vexa
