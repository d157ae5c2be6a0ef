// Plugin entry: registers the parser, decoder, encoder and typefinder.
#include <gst/gst.h>

#include "elements.h"

namespace {

gboolean PluginInit(GstPlugin* plugin) {
  return gst_element_register(plugin, "zelkparse", GST_RANK_PRIMARY, zelk_parse_get_type()) &&
         gst_element_register(plugin, "zelkdec", GST_RANK_PRIMARY, zelk_dec_get_type()) &&
         gst_element_register(plugin, "zelkenc", GST_RANK_PRIMARY, zelk_enc_get_type()) &&
         zelk_typefind_register(plugin);
}

}  // namespace

// GST_PLUGIN_DEFINE records PACKAGE as the plugin's source module.
#define PACKAGE "zelk"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zelk,
                  "Parses, decodes and encodes zelk video streams", PluginInit, ZELK_GST_VERSION,
                  "Proprietary", "zelk", "the zelk source tree")
