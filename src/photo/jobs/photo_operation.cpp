/*
 * Finds an operation by walking the photo_operations table, so a new row needs no change here.
 */
#include "photo/jobs/photo_operation.h"

namespace tessavo {

std::optional<PhotoOperation> parse_photo_operation(QStringView code)
{
    for (const PhotoOperationRow &row : photo_operations) {
        if (code == row.code)
            return row.operation;
    }
    return std::nullopt;
}

} // namespace tessavo
