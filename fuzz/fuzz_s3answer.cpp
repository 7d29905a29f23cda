// What an object store sends: the XML answers (listings of objects and of
// unfinished uploads, a new upload's id, errors), and the endpoint and
// bucket a configuration names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzinput.h"
#include "s3protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = fuzz::text(data, size);
    S3Answer answer;
    if (parseS3Answer(bytes, answer)) {
        for (const S3Object& object : answer.objects) {
            FUZZ_CHECK(object.size >= -1);
        }
        FUZZ_CHECK(answer.objects.size() <= bytes.size());
    }
    S3Endpoint endpoint;
    if (parseS3Endpoint(bytes, endpoint)) {
        FUZZ_CHECK(endpoint.port >= 0 && endpoint.port <= 65535);
        FUZZ_CHECK(!endpoint.host.empty());
        FUZZ_CHECK(s3Url(endpoint, "bucket", "key", "").find('\n') == std::string::npos);
    }
    FUZZ_CHECK(s3Encode(bytes, true).size() >= bytes.size());
    return 0;
}
