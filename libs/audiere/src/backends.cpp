#include "backends.h"

#include <cstdio>

namespace adr_impl {
namespace {

// Order is priority: formats with a firm signature first, then MPEG audio (a strict probe of
// two frame headers in a row), and last libopenmpt, whose probes of old module formats without
// a signature are the loosest.
constexpr TBackendOpen kBackends[] = {
    OpenSndfileSource, OpenFlacSource,   OpenVorbisfileSource, OpenOpusfileSource,
    OpenSpeexSource,   OpenMpg123Source, OpenOpenmptSource,
};

}  // namespace

adr::SampleSource* OpenSourceFromStream(std::unique_ptr<TByteStream> stream) {
  if (!stream) return nullptr;
  for (TBackendOpen open : kBackends) {
    if (!stream->Seek(0, SEEK_SET)) return nullptr;
    // A backend that fails leaves the stream to the next one.
    if (adr::SampleSource* source = open(stream)) return source;
  }
  return nullptr;
}

const char* SupportedFileFormats() {
  return "WAV:wav,wave;"
         "AIFF:aiff,aif,aifc;"
         "FLAC:flac;"
         "Ogg Vorbis:ogg,oga;"
         "Ogg Opus:opus;"
         "Ogg Speex:spx;"
         "MP3:mp3;"
         "MP2:mp2,mpa;"
         "CAF:caf;"
         "Wave64:w64;"
         "RF64:rf64;"
         "Sun AU:au,snd;"
         "IRCAM:sf,ircam;"
         "NIST SPHERE:nist,sph;"
         "Creative VOC:voc;"
         "Amiga 8SVX:8svx,iff,svx;"
         "Ensoniq PARIS:paf;"
         "MATLAB:mat;"
         "Portable Voice Format:pvf;"

         "HTK:htk;"

         "Audio Visual Research:avr;"
         "Psion WVE:wve;"
         "Tracker modules:mod,s3m,xm,it,mptm,669,amf,ams,dbm,digi,dmf,dsm,far,gdm,imf,j2b,"
         "mdl,med,mo3,mt2,mtm,okt,plm,psm,ptm,stm,ult,umx";
}

}  // namespace adr_impl
