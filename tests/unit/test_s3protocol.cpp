// The object store's pure pieces: endpoints and bucket names as a
// configuration gives them, keys and query strings as the signature wants
// them, and the service's XML answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "s3protocol.h"

namespace {

TEST(S3Endpoint, UrlsTakenAndRefused) {
    struct Case {
        const char* url;
        bool ok;
        const char* scheme;
        const char* host;
        int port;
    };
    // Only http and https are taken. The port is 0 when the URL names none, an IPv6 host keeps its
    // brackets, and a base path such as /base/ is allowed. Credentials, blanks, a query, port 0,
    // 65536, an empty port and an unclosed bracket each refuse the URL.
    const Case cases[] = {
        {"https://s3.example.test", true, "https", "s3.example.test", 0},
        {"http://127.0.0.1:7480/", true, "http", "127.0.0.1", 7480},
        {"https://[::1]:8443", true, "https", "[::1]", 8443},
        {"ftp://s3.example.test", false, "", "", 0},
        {"https://", false, "", "", 0},
        {"https://user:pw@host", false, "", "", 0},
        {"https://host/base/", true, "https", "host", 0},
        {"https://host/a b", false, "", "", 0},
        {"https://host:0", false, "", "", 0},
        {"https://host:65536", false, "", "", 0},
        {"https://host:", false, "", "", 0},
        {"https://host?x=1", false, "", "", 0},
        {"https://ho st", false, "", "", 0},
        {"https://[::1", false, "", "", 0},
    };
    for (const Case& c : cases) {
        S3Endpoint endpoint;
        ASSERT_EQ(parseS3Endpoint(c.url, endpoint), c.ok) << c.url;
        if (c.ok) {
            EXPECT_EQ(endpoint.scheme, c.scheme) << c.url;
            EXPECT_EQ(endpoint.host, c.host) << c.url;
            EXPECT_EQ(endpoint.port, c.port) << c.url;
        }
    }
}

TEST(S3Request, KeysAndQueriesInCanonicalForm) {
    // With true the slashes of a key stay; with false they become %2F. The unreserved ~ _ - . are
    // kept, ä becomes its two UTF-8 bytes, and + and % are encoded too.
    EXPECT_EQ(s3Encode("webspace/a b/ä+%.txt", true), "webspace/a%20b/%C3%A4%2B%25.txt");
    EXPECT_EQ(s3Encode("a/b~_-.", false), "a%2Fb~_-.");
    // Parameters come out sorted by name with their values encoded, and a parameter without a
    // value still gets its equals sign.
    EXPECT_EQ(canonicalQuery({{"uploads", ""}}), "uploads=");
    EXPECT_EQ(canonicalQuery({{"uploadId", "x/y+z"}, {"partNumber", "2"}}),
              "partNumber=2&uploadId=x%2Fy%2Bz");
    EXPECT_EQ(canonicalQuery({{"prefix", "host 1/"}, {"list-type", "2"}, {"max-keys", "1000"}}),
              "list-type=2&max-keys=1000&prefix=host%201%2F");
    S3Endpoint endpoint;
    ASSERT_TRUE(parseS3Endpoint("http://127.0.0.1:7480", endpoint));
    // The bucket follows the host and any base path, the key follows the bucket, and the query is
    // appended after a question mark; an empty key leaves the bucket's trailing slash.
    EXPECT_EQ(s3Url(endpoint, "b1", "p/OvixBackup-1-1-26.zip", "uploads="),
              "http://127.0.0.1:7480/b1/p/OvixBackup-1-1-26.zip?uploads=");
    EXPECT_EQ(s3Url(endpoint, "b1", "", ""), "http://127.0.0.1:7480/b1/");
    ASSERT_TRUE(parseS3Endpoint("https://store.test/s3/", endpoint));
    EXPECT_EQ(s3Url(endpoint, "b1", "k", ""), "https://store.test/s3/b1/k");
    // Parts are numbered from 1 in the order given, and the quotes and ampersand of each ETag are
    // written as XML entities.
    EXPECT_EQ(completeUploadBody({"\"e1\"", "\"e&2\""}),
              "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>&quot;e1&quot;"
              "</ETag></Part><Part><PartNumber>2</PartNumber><ETag>&quot;e&amp;2&quot;</ETag>"
              "</Part></CompleteMultipartUpload>");
}

TEST(S3Answer, ListingsUploadsAndErrors) {
    S3Answer list;
    // The key's &amp; is decoded, and the LastModified with .123 gives the same time as the same
    // text without a fraction. A Size of -1 and a LastModified of "soon" do not refuse the answer;
    // the continuation token is kept as sent.
    ASSERT_TRUE(parseS3Answer(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
        "<Name>b1</Name><Prefix>webspace/</Prefix><IsTruncated>true</IsTruncated>"
        "<Contents><Key>webspace/a &amp; b.html</Key><LastModified>2026-12-13T11:58:07.123Z"
        "</LastModified><ETag>&quot;x&quot;</ETag><Size>4096</Size></Contents>"
        "<Contents><Key>webspace/bad</Key><Size>-1</Size><LastModified>soon</LastModified>"
        "</Contents>"
        "<CommonPrefixes><Prefix>webspace/sub/</Prefix></CommonPrefixes>"
        "<NextContinuationToken>tok+/=</NextContinuationToken></ListBucketResult>",
        list));
    ASSERT_EQ(list.objects.size(), 2u);
    EXPECT_EQ(list.objects[0].key, "webspace/a & b.html");
    EXPECT_EQ(list.objects[0].size, 4096);
    time_t expected = 0;
    ASSERT_TRUE(parseS3Time("2026-12-13T11:58:07Z", expected));
    EXPECT_EQ(list.objects[0].lastModified, expected);
    EXPECT_EQ(list.objects[1].size, -1);  // not a size: unknown
    EXPECT_EQ(list.objects[1].lastModified, 0);
    EXPECT_EQ(list.prefixes, std::vector<std::string>{"webspace/sub/"});
    EXPECT_TRUE(list.truncated);
    EXPECT_EQ(list.nextContinuationToken, "tok+/=");

    S3Answer uploads;
    ASSERT_TRUE(parseS3Answer(
        "<ListMultipartUploadsResult><IsTruncated>false</IsTruncated>"
        "<Upload><Key>p/OvixBackup-1-1-26.zip</Key><UploadId>2~abc</UploadId>"
        "<Initiated>2026-12-11T00:00:00.000Z</Initiated></Upload></ListMultipartUploadsResult>",
        uploads));
    ASSERT_EQ(uploads.uploads.size(), 1u);
    EXPECT_EQ(uploads.uploads[0].uploadId, "2~abc");
    // The Initiated time is read, so it is past the epoch.
    EXPECT_GT(uploads.uploads[0].initiated, 0);

    S3Answer error;
    ASSERT_TRUE(parseS3Answer("<Error><Code>SignatureDoesNotMatch</Code><Message>no</Message>"
                              "<RequestId>1</RequestId></Error>",
                              error));
    EXPECT_EQ(error.errorCode, "SignatureDoesNotMatch");
    EXPECT_EQ(error.errorMessage, "no");

    S3Answer initiated;
    ASSERT_TRUE(parseS3Answer("<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key>"
                              "<UploadId>u-1</UploadId></InitiateMultipartUploadResult>",
                              initiated));
    EXPECT_EQ(initiated.uploadId, "u-1");

    S3Answer broken;
    // An element left open and an empty text are both refused.
    EXPECT_FALSE(parseS3Answer("<ListBucketResult><Contents>", broken));
    EXPECT_FALSE(parseS3Answer("", broken));
}

TEST(S3Answer, Times) {
    time_t when = 0;
    // 1970-01-01T00:00:10Z is 10 seconds after the epoch. Refused below: month 13, a blank in
    // place of T, a missing Z, a fraction without digits, and plain text.
    EXPECT_TRUE(parseS3Time("1970-01-01T00:00:10Z", when));
    EXPECT_EQ(when, 10);
    for (const char* no : {"2026-13-01T00:00:00Z", "2026-12-13 12:00:00Z", "2026-12-13T12:00:00",
                           "2026-12-13T12:00:00.Z1", "x"}) {
        EXPECT_FALSE(parseS3Time(no, when)) << no;
    }
}

}  // namespace
