/* A plug-in that answers "getSsid" on "wifi_ssid" with what ANSWERER_GIVES
 * names: the client's side must take each for what it is. */
#include <stdlib.h>
#include <string.h>

#include "abi/quorvex_plugin.h"

static const QvHostApi *host;
/* Keeps -2 until a call has been answered twice; the "drop" path leaves it untouched. */
static int second_answer = -2;

static void on_call(QvChannel *channel, QvMethodCall *call, void *data) {
  (void)channel;
  (void)data;
  const char *gives = getenv("ANSWERER_GIVES");
  if (!gives) gives = "";
  QvValue value = {QV_VALUE_TEXT, 0, NULL, 0};
  if (strcmp(gives, "drop") == 0) return; /* never answered; the client's reference goes */
  if (strcmp(gives, "nul") == 0) {
    value.text = "a\0b";
    /* The length counts the embedded zero byte, so a reader relying on the terminator would see
       only "a". */
    value.length = 3;
  } else if (strcmp(gives, "invalid") == 0) {
    /* A lone 0xE9 byte at the end is not valid UTF-8. */
    value.text = "Caf\xe9";
    value.length = 4;
  } else if (strcmp(gives, "long") == 0) {
    /* The 97 bytes have no terminator, so only the length bounds them; static storage keeps them
       valid after the handler returns. */
    static char many[97];
    memset(many, 'x', sizeof many);
    value.text = many;
    value.length = sizeof many;
  } else if (strcmp(gives, "int") == 0) {
    value.kind = QV_VALUE_INT;
    value.integer = 7;
  } else if (strcmp(gives, "null") == 0) {
    value.kind = QV_VALUE_NULL;
  } else {
    value.text = "Ok";
    value.length = 2;
  }
  host->method_call_respond_success(call, &value);
  /* The second answer to the same call is deliberate, and its result is kept for the test to read. */
  second_answer = host->method_call_respond_success(call, &value);
}

__attribute__((visibility("default"))) int answerer_second_answer(void) { return second_answer; }

__attribute__((visibility("default"))) void answerer_register_with_registrar(QvRegistrar *registrar) {
  /* Stored before the handler is installed, since on_call answers through it. */
  host = registrar->api;
  QvChannel *channel = host->channel_new(host->registrar_get_messenger(registrar), "wifi_ssid");
  host->channel_set_method_call_handler(channel, on_call, NULL, NULL);
  host->channel_unref(channel);
}
