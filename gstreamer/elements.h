// The plugin's element types and typefinder, registered by plugin.cpp.
#ifndef ZELK_GSTREAMER_ELEMENTS_H_
#define ZELK_GSTREAMER_ELEMENTS_H_

#include <gst/gst.h>

G_BEGIN_DECLS

GType zelk_parse_get_type(void);
GType zelk_dec_get_type(void);
GType zelk_enc_get_type(void);

gboolean zelk_typefind_register(GstPlugin* plugin);

G_END_DECLS

// The caps every element of the plugin speaks for compressed pictures.
#define ZELK_MEDIA_TYPE "video/x-zelk"

#endif  // ZELK_GSTREAMER_ELEMENTS_H_
