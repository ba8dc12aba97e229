#include "app/session/webrtc/gst/gst_support.h"

#include <QCoreApplication>

#include <QMetaObject>
#include "app/session/webrtc/gst/playout_delay.h"

namespace quelma::gst {

void ensureInitialised() {
  static const bool initialised = [] {
    gst_init(nullptr, nullptr);
    registerPlayoutDelay();
    return true;
  }();
  (void)initialised;
}

void postToMain(std::function<void()> task) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return;
  QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
}

std::string camelCase(const char* dashed) {
  std::string result;
  bool upper = false;
  for (const char* c = dashed; *c != '\0'; ++c) {
    if (*c == '-' || *c == '_') {
      upper = true;
      continue;
    }
    result.push_back(upper ? static_cast<char>(g_ascii_toupper(*c)) : *c);
    upper = false;
  }
  return result;
}

namespace {

gboolean addField(GQuark field, const GValue* value, gpointer data) {
  auto& json = *static_cast<nlohmann::json*>(data);
  const std::string key = camelCase(g_quark_to_string(field));
  const GType type = G_VALUE_TYPE(value);
  switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_INT: json[key] = g_value_get_int(value); break;
    case G_TYPE_UINT: json[key] = g_value_get_uint(value); break;
    case G_TYPE_INT64: json[key] = g_value_get_int64(value); break;
    case G_TYPE_UINT64: json[key] = g_value_get_uint64(value); break;
    case G_TYPE_LONG: json[key] = static_cast<std::int64_t>(g_value_get_long(value)); break;
    case G_TYPE_ULONG: json[key] = static_cast<std::uint64_t>(g_value_get_ulong(value)); break;
    case G_TYPE_DOUBLE: json[key] = g_value_get_double(value); break;
    case G_TYPE_FLOAT: json[key] = g_value_get_float(value); break;
    case G_TYPE_BOOLEAN: json[key] = g_value_get_boolean(value) != FALSE; break;
    case G_TYPE_STRING: {
      const gchar* text = g_value_get_string(value);
      if (text != nullptr) json[key] = text;
      break;
    }
    case G_TYPE_ENUM: {
      GEnumClass* enumClass = static_cast<GEnumClass*>(g_type_class_ref(type));
      const GEnumValue* enumValue = g_enum_get_value(enumClass, g_value_get_enum(value));
      if (enumValue != nullptr) json[key] = enumValue->value_nick;
      g_type_class_unref(enumClass);
      break;
    }
    default: break;
  }
  return TRUE;
}

}  // namespace

nlohmann::json structureToJson(const GstStructure* structure) {
  nlohmann::json json = nlohmann::json::object();
  if (structure != nullptr) gst_structure_foreach(structure, addField, &json);
  return json;
}

std::string takeErrorMessage(GError* error) {
  if (error == nullptr) return "unknown error";
  std::string message = error->message != nullptr ? error->message : "unknown error";
  g_error_free(error);
  return message;
}

GstPad* linkToWebrtc(GstElement* pipeline, GstElement* bin, GstElement* webrtc) {
  gst_bin_add(GST_BIN(pipeline), bin);
  GstPad* source = gst_element_get_static_pad(bin, "src");
  GstPad* sink = gst_element_request_pad_simple(webrtc, "sink_%u");
  const GstPadLinkReturn linked = sink != nullptr ? gst_pad_link(source, sink) : GST_PAD_LINK_REFUSED;
  gst_object_unref(source);
  if (linked == GST_PAD_LINK_OK) return sink;
  if (sink != nullptr) gst_object_unref(sink);
  gst_element_set_state(bin, GST_STATE_NULL);
  gst_bin_remove(GST_BIN(pipeline), bin);
  return nullptr;
}

GstPadLinkReturn linkFromWebrtc(GstElement* pipeline, GstPad* pad, GstElement* bin) {
  gst_bin_add(GST_BIN(pipeline), bin);
  gst_element_sync_state_with_parent(bin);
  GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
  const GstPadLinkReturn linked = gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
  return linked;
}

}  // namespace quelma::gst
