/*
 * Keeps each extension list as one blank-separated string and splits it anew on every call.
 */
#include "conversion/media_extensions.h"

namespace tessavo {

namespace {

QStringList split_words(const char *words)
{
    // Adjacent literals are joined without a separator, so every line of a list but its last must
    // end in a blank; otherwise "mpg" and "mts" would merge into "mpgmts". Skipping empty parts
    // makes doubled blanks harmless.
    return QString::fromLatin1(words).split(u' ', Qt::SkipEmptyParts);
}

} // namespace

QStringList video_extensions()
{
    return split_words("3g2 3gp amv asf avi divx dv f4v flv gif m2ts m4v mkv mov mp4 mpeg mpg "
                       "mts mxf nut ogv rm roq swf ts vob webm wmv yuv avs ivf mj2 nsv r3d thp "
                       "vmd xmv");
}

QStringList audio_extensions()
{
    return split_words("aac ac3 aiff alac amr ape au dts eac3 flac m4a m4b mka mlp mp2 mp3 mpc "
                       "oga ogg opus ra tak tta voc wav wma wv spx aif caf snd m3u pls midi mid "
                       "rmi aacp");
}

QStringList image_extensions()
{
    return split_words("jpg jpeg png bmp tiff tif webp gif ico jp2 j2k pbm pgm ppm pam pcx tga "
                       "sgi sun ras xbm xpm dds exr fits jpe svg heic heif avif");
}

} // namespace tessavo
