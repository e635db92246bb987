#include <gtest/gtest.h>

#include <string>

#include "http/http_mask.h"

using namespace quorvane;

TEST(Trace, HttpPasswordValueLeftOut) {
  // The value ends at a blank or at "&", so the protocol and the headers after it are kept.
  EXPECT_EQ(mask_http_secret("GET /tuning/device?id=-1&cmd=12&pass=secret HTTP/1.1\r\nHost: x"),
            "GET /tuning/device?id=-1&cmd=12&pass= HTTP/1.1\r\nHost: x");
  EXPECT_EQ(mask_http_secret("a&pass=1&continue&pass=2"), "a&pass=&continue&pass=");
  EXPECT_EQ(mask_http_secret("a&pass="), "a&pass=");
  // The parameter must be introduced by "&" and be named exactly pass; "?pass=" and "&password="
  // are left as they are.
  EXPECT_EQ(mask_http_secret("a?pass=1&password=2"), "a?pass=1&password=2");
}

// In file text the value starts after the first dash, so "ks2-Pw-1" becomes "ks2-***" with nothing
// of "Pw-1" left. Case is ignored, ks3:4 is masked with its suffix, and ks4 is not a password key.
TEST(Trace, HttpPasswordSettingsMasked) {
  // Configuration file text, as downloaded or uploaded.
  EXPECT_EQ(
      mask_http_secret("Content-Length: 9\r\n\r\nfe\r\nks2-Pw-1\r\nKS1-x\r\n!!-\r\nks4-v\nks3:4-q"),
      "Content-Length: 9\r\n\r\nfe\r\nks2-***\r\nKS1-***\r\n!!-***\r\nks4-v\nks3:4-***");
  // Configuration JSON: every subvalue of a password-class item.
  const std::string doc =
      "{\"result\":{\"config\":[ {\"key\":\"!!\",\"subvalues\":[{\"value\":\"a.b\",\"index\":1}]},"
      "{\"key\":\"ks1\",\"subvalues\":[{\"value\":\"p\",\"index\":1},{\"value\":\"q\\\"\","
      "\"index\":2}]},"
      "{\"key\":\"zn1\",\"subvalues\":[{\"value\":\"1\",\"index\":1}]}]}}";
  // The escaped quote in the second ks1 subvalue does not end it; stopping there would leave part
  // of the value visible. Indexes and the zn1 item stay unchanged.
  EXPECT_EQ(
      mask_http_secret(doc),
      "{\"result\":{\"config\":[ {\"key\":\"!!\",\"subvalues\":[{\"value\":\"***\",\"index\":1}]},"
      "{\"key\":\"ks1\",\"subvalues\":[{\"value\":\"***\",\"index\":1},{\"value\":\"***\","
      "\"index\":2}]},"
      "{\"key\":\"zn1\",\"subvalues\":[{\"value\":\"1\",\"index\":1}]}]}}");
  // Blanks, tabs and line ends between the tokens change nothing.
  EXPECT_EQ(
      mask_http_secret("{\"config\": [ {\"key\" : \"KS1\", \"subvalues\": [ {\"value\": \"p w\", "
                       "\"index\": 1},\n\t{\"value\"\t:\n\"q,\" , \"index\" : 2} ] },\r\n"
                       "{\"key\": \"zn1\", \"subvalues\": [{\"value\": \"7\", \"index\": 1}]}]}"),
      "{\"config\": [ {\"key\" : \"KS1\", \"subvalues\": [ {\"value\": \"***\", "
      "\"index\": 1},\n\t{\"value\"\t:\n\"***\" , \"index\" : 2} ] },\r\n"
      "{\"key\": \"zn1\", \"subvalues\": [{\"value\": \"7\", \"index\": 1}]}]}");
  // An empty value is masked too, so the trace does not reveal that no password is set.
  EXPECT_EQ(mask_http_secret("{\"key\": \"!!\", \"subvalues\": [{\"value\": \"\", \"index\": 1}]}"),
            "{\"key\": \"!!\", \"subvalues\": [{\"value\": \"***\", \"index\": 1}]}");
  // A key written with escapes is the key they spell.
  EXPECT_EQ(mask_http_secret(
                "{\"key\":\"\\u006bs1\",\"subvalues\":[{\"value\":\"p\",\"index\":1}]},"
                "{\"key\":\"\\u0021\\u0021\",\"subvalues\":[{\"value\":\"q\",\"index\":1}]}"),
            "{\"key\":\"\\u006bs1\",\"subvalues\":[{\"value\":\"***\",\"index\":1}]},"
            "{\"key\":\"\\u0021\\u0021\",\"subvalues\":[{\"value\":\"***\",\"index\":1}]}");
  // A value without its end is hidden up to the next item, or to the end.
  EXPECT_EQ(mask_http_secret("{\"key\":\"ks2\",\"subvalues\":[{\"value\":\"cut"),
            "{\"key\":\"ks2\",\"subvalues\":[{\"value\":\"***");
}

// Each secret where the reader that takes it finds it, however the text is shaped.
TEST(Trace, SecretsHiddenWhereTheirReadersFindThem) {
  const std::string cfg = "POST /tuning/device?id=-1&cmd=4 HTTP/1.1\r\nContent-Length: 1\r\n\r\n";
  for (const std::string& text : {
           // The reader takes the item's key and the value from its subvalues.
           std::string("{\"config\":[{\"key\":\"ks1\",\"subvalues\":[{\"key\":\"zz\",\"value\":"
                       "\"LEAKA1\",\"index\":0}]}]}"),
           std::string("{\"config\":[{\"subvalues\":[{\"value\":\"LEAKA1\",\"index\":1}],\"key\":"
                       "\"!!\"}]}"),
           std::string(
               "{\"config\":[{\"key\":\" ks2\\t\",\"subvalues\":[{\"value\":\"LEAKA1\"}]}]}"),
           // Cut before its key: it may still turn out to be one.
           std::string("{\"config\":[{\"subvalues\":[{\"value\":\"LEAKA1\",\"index\":1}],\"ke"),
           // The command takes everything after the last "&pass=".
           std::string("GET /tuning/device?id=-1&cmd=12&pass=abc&LEAKA1 HTTP/1.1\r\n\r\n"),
           std::string("/tuning/device?id=-1&cmd=12&pass=x&pass=y&LEAKA1"),
           // A free packet that is a password packet, or carries a password line.
           std::string("GET /tuning/device?id=-1&cmd=100&text=PS-LEAKA1 HTTP/1.1\r\n\r\n"),
           std::string("GET /tuning/device?id=-1&cmd=100&text=zn1-1\r\nks1-LEAKA1 HTTP/1.1"),
           // Configuration lines as the file reader and the panel split and compare them.
           cfg + "hdr\r\n ks1-LEAKA1\r\n", cfg + "hdr\r\n\tKS3 \t-LEAKA1\r\n",
           cfg + "hdr\r\nk" + std::string(1, '\0') + "s1-LEAKA1\r\n",
           cfg + "hdr\r\nzn1-1\rks2-LEAKA1\r\n", cfg + "hdr\r\nk\rs2-LEAKA1\r\n",
           cfg + "\xEF\xBB\xBFks1-LEAKA1\r\n",
           cfg + "hdr\r\nk\xC2s1-LEAKA1\r\n",  // as the upload's two-byte form decodes
           cfg + "hdr\r\nks1-LEAKA1",          // a last line without its end
       }) {
    const std::string masked = mask_http_secret(text);
    EXPECT_EQ(masked.find("LEAKA1"), std::string::npos) << masked;
  }
  // What no reader takes as a secret is shown as it was.
  for (const std::string& text :
       {std::string(
            "{\"config\":[{\"key\":\"zn1\",\"subvalues\":[{\"value\":\"ks1\",\"index\":1}]}]}"),
        cfg + "hdr\r\nzn1-ks1-x\r\n",
        std::string("GET /tuning/device?id=-1&cmd=100&text=SF HTTP/1.1")})
    EXPECT_EQ(mask_http_secret(text), text);
  EXPECT_EQ(mask_http_secret("GET /tuning/device?id=-1&cmd=100&text=PS-654321 HTTP/1.1"),
            "GET /tuning/device?id=-1&cmd=100&text=PS-... HTTP/1.1");
}
