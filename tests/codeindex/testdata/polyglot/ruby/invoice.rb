# An invoice sent to a customer.
class Invoice
  # Adds the tax to the total.
  def apply_tax(rate)
    @total *= 1 + rate
  end
end
